// Every test process gets a machine of its own: a fresh prefix folder (registry, drives,
// Windows directory) that is removed when the process ends, and no debug sink unless the
// test asks for one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class FreshPrefix : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kordlls-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        setenv("KORDLLS_PREFIX", (root_ / "prefix").c_str(), 1);
        unsetenv("KORDLLS_DEBUG_OUTPUT");
        unsetenv("KORDLLS_WINDIR");
        // The build tree is under test, never an engine installed from it.
        setenv("KORDLLS_PLUGIN_DIR", "", 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new FreshPrefix);
    return RUN_ALL_TESTS();
}
