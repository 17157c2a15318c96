// korctl's standard output: JSON documents and JSON Lines, and the check that what was
// written got there.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace korctl {

// The version of the JSON documents' layout (doc/json.md), the first field of each.
constexpr int kJsonSchema = 1;

// document (an object) with "schema" first, as text: indented by indent blanks, or on one
// line with -1. Invalid UTF-8 from engines is replaced, not fatal.
std::string JsonText(const nlohmann::ordered_json& document, int indent);
// document (an object) with "schema" first, indented, on stdout.
void PrintJson(const nlohmann::ordered_json& document);
// document (an object) with "schema" first, on one line, flushed at once: one JSON Lines
// record.
void PrintJsonLine(const nlohmann::ordered_json& document);

// Puts std::cout on a buffer of its own that remembers why a write to stdout failed.
// Called once, first thing in main.
void CaptureOutputErrors();
// Whether stdout has failed since the start, flushing it first.
bool OutputFailed();
// Failure ("writing to standard output failed: REASON") when stdout has failed; a closed
// pipe ends the process quietly by SIGPIPE, as other tools of a pipeline do.
void CheckOutput();

}  // namespace korctl
