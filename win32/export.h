// Visibility of the public surface. Every library of this project builds with hidden
// symbols; what carries KORDLLS_API is what a program linking the library may use.
#pragma once

#define KORDLLS_API __attribute__((visibility("default")))
