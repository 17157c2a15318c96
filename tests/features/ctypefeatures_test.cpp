// CTypeFeatures over real INI files: what the list reads, what flushToDisk and remove
// leave in the file, and what goes to the debug trace.
#include <gtest/gtest.h>

#include <kordlls/kordlls.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/debug_capture.h"
#include "tests/support/temp_folder.h"

namespace {

const char kNoData[] =
    "\nCZEPVLport::LogIt: CTypeFeatures::CTypeFeatures - INI entry but no data !\n";

class CTypeFeaturesTest : public ::testing::Test {
protected:
    std::string Write(const std::string& content, const std::string& name = "types.ini") {
        std::string path = (folder_.path() / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string List(const CTypeFeatures& features) { return static_cast<const char*>(features); }

    TempFolder folder_;
    DebugCapture debug_;
};

TEST_F(CTypeFeaturesTest, ReadsTheSectionInFileOrder) {
    std::string file =
        Write("[Other]\nA=0\n[Laser]\nA=1\nB=x y\nK=\nE=a=b\n; note\nnoequals\n[laser2]\nZ=9\n");
    CTypeFeatures features(file.c_str(), "LASER");
    EXPECT_EQ(List(features), "A=1;B=x y;K=;E=a=b;");
    EXPECT_EQ(features.howMany(), 4u);
    EXPECT_EQ(std::string(features.value("b")), "x y");
    EXPECT_EQ(std::string(features.value("E")), "a=b");
    EXPECT_EQ(features.more(), 1);
    EXPECT_TRUE(debug_.texts().empty());
}

TEST_F(CTypeFeaturesTest, WithoutASectionListsTheSections) {
    std::string file = Write("[P]\nx=1\n[Q]\n");
    CTypeFeatures features(file.c_str(), nullptr);
    EXPECT_EQ(List(features), "P;Q;");
    EXPECT_EQ(features.howMany(), 2u);
}

TEST_F(CTypeFeaturesTest, NothingToReadGivesAnEmptyListAndTheMessage) {
    std::string file = Write("[Empty]\n[Full]\nA=1\n");
    struct {
        std::string file;
        const char* section;
    } cases[] = {
        {(folder_.path() / "missing.ini").string(), "Full"},
        {(folder_.path() / "missing.ini").string(), nullptr},
        {file, "Absent"},
        {file, "Empty"},
        {Write("A=1\n", "nosections.ini"), nullptr},
    };
    for (const auto& c : cases) {
        debug_.clear();
        CTypeFeatures features(c.file.c_str(), c.section);
        EXPECT_EQ(List(features), "") << c.file << " " << (c.section ? c.section : "null");
        EXPECT_EQ(features.howMany(), 0u);
        EXPECT_EQ(debug_.texts(), std::vector<std::string>{kNoData});
    }
}

TEST_F(CTypeFeaturesTest, ValuesAreCutAt1022Characters) {
    std::string file = Write("[T]\nlong=" + std::string(1022, 'v') + "w\nnext=1\n");
    CTypeFeatures features(file.c_str(), "T");
    EXPECT_EQ(List(features), "long=" + std::string(1022, 'v') + ";next=1;");
}

// Names past the first 4096 bytes are read too: a list cut there would lose the keys
// beyond the cut at the next flushToDisk.
TEST_F(CTypeFeaturesTest, ReadsEveryKeyOfALargeSection) {
    std::string content = "[Big]\n";
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        std::string key = "feature_" + std::to_string(i);
        content += key + "=" + std::to_string(i) + "\n";
        expected += key + "=" + std::to_string(i) + ";";
    }
    std::string file = Write(content);
    CTypeFeatures features(file.c_str(), "Big");
    EXPECT_EQ(features.howMany(), 1000u);
    EXPECT_EQ(List(features), expected);
    features.flushToDisk();
    EXPECT_EQ(List(CTypeFeatures(file.c_str(), "Big")), expected);
}

TEST_F(CTypeFeaturesTest, EntriesHoldingASemicolonAreSkippedAndNamed) {
    std::string file = Write("[T]\nA=1\nB=x;y\nC;D=2\nE=3\n[S;1]\n");
    CTypeFeatures features(file.c_str(), "T");
    EXPECT_EQ(List(features), "A=1;E=3;");
    EXPECT_EQ(features.howMany(), 2u);
    std::string texts = debug_.joined();
    EXPECT_NE(texts.find("the value of key \"B\""), std::string::npos) << texts;
    EXPECT_NE(texts.find("the key \"C;D\""), std::string::npos) << texts;
    debug_.clear();
    CTypeFeatures sections(file.c_str(), nullptr);
    EXPECT_EQ(List(sections), "T;");
    EXPECT_NE(debug_.joined().find("the section \"S;1\""), std::string::npos);
}

TEST_F(CTypeFeaturesTest, FlushRebuildsTheSectionFromTheList) {
    const std::string before = "; types\n[Laser]\nA=1\nB=2\nK=a=b\n\n[Ink]\nC=3\n";
    std::string file = Write(before);
    {
        CTypeFeatures features(file.c_str(), "Laser");
        features.setValue("Z", "3");
        features.setValue("a", "7");
        EXPECT_EQ(Read(file), before);
        EXPECT_EQ(features.howMany(), 3u);
        EXPECT_EQ(features.flushToDisk(), 1);
        EXPECT_EQ(features.more(), 0);
        EXPECT_EQ(features.howMany(), 3u);
    }
    CTypeFeatures again(file.c_str(), "Laser");
    EXPECT_EQ(List(again), "a=7;B=2;K=a=b;Z=3;");
    CTypeFeatures other(file.c_str(), "Ink");
    EXPECT_EQ(List(other), "C=3;");
    EXPECT_TRUE(debug_.texts().empty()) << debug_.joined();
}

TEST_F(CTypeFeaturesTest, FlushSkipsEmptyKeysAndKeepsBareOnes) {
    std::string file = Write("[T]\nA=1\n");
    CTypeFeatures features(file.c_str(), "T");
    features = "=5;;bare;A=1;";
    features.flushToDisk();
    CTypeFeatures again(file.c_str(), "T");
    EXPECT_EQ(List(again), "bare=;A=1;");
}

TEST_F(CTypeFeaturesTest, DestroyingWithoutFlushLeavesTheFile) {
    const std::string before = "[T]\nA=1\n";
    std::string file = Write(before);
    {
        CTypeFeatures features(file.c_str(), "T");
        features.setValue("A", "2");
        features.setValue("B", "3");
    }
    EXPECT_EQ(Read(file), before);
}

TEST_F(CTypeFeaturesTest, RemoveOwnOrOtherSection) {
    std::string file = Write("[A]\nx=1\n[B]\ny=2\n");
    CTypeFeatures features(file.c_str(), "A");
    features.remove("B");
    EXPECT_EQ(List(CTypeFeatures(file.c_str(), nullptr)), "A;");
    EXPECT_EQ(List(features), "x=1;");
    features.remove("");
    EXPECT_EQ(List(features), "x=1;");
    EXPECT_EQ(List(CTypeFeatures(file.c_str(), nullptr)), "");
    features.flushToDisk();
    EXPECT_EQ(List(CTypeFeatures(file.c_str(), "A")), "x=1;");
}

TEST_F(CTypeFeaturesTest, WithoutASectionNameFlushAndOwnRemoveLeaveTheFile) {
    const std::string before = "top=1\n[P]\nx=1\n";
    std::string file = Write(before);
    CTypeFeatures names(file.c_str(), nullptr);
    debug_.clear();
    EXPECT_EQ(names.flushToDisk(), 1);
    names.remove("");
    EXPECT_EQ(Read(file), before);
    EXPECT_EQ(debug_.texts().size(), 2u);
    names.remove("P");
    EXPECT_EQ(Read(file), "top=1\n");
}

// A folder that does not exist: every write fails, and each failure is traced in order.
TEST_F(CTypeFeaturesTest, FailedWritesAreTracedAndFlushGoesOn) {
    std::string file = (folder_.path() / "nofolder" / "types.ini").string();
    CTypeFeatures features(file.c_str(), "Laser");
    features = "A=1;B=x y;";
    debug_.clear();
    EXPECT_EQ(features.flushToDisk(), 1);
    const std::string frame = "\nCZEPVLport::LogIt: ";
    std::vector<std::string> expected = {frame + " PrfWriteProfileString failed to clear keys.\n"};
    for (const char* pair : {"A\n1", "B\nx y"}) {
        std::string key(pair, std::strchr(pair, '\n'));
        std::string value(std::strchr(pair, '\n') + 1);
        expected.push_back(frame + " PrfWriteProfileString failed (group, key & value follow:\n");
        expected.push_back(frame + "Laser\n");
        expected.push_back(frame + key + "\n");
        expected.push_back(frame + value + "\n");
    }
    std::vector<std::string> texts = debug_.texts();
    EXPECT_EQ(texts, expected);
}

TEST_F(CTypeFeaturesTest, CopiesAndAssignments) {
    std::string file = Write("[T]\nA=1\nB=2\n");
    std::string other = Write("[U]\nC=3\n", "other.ini");
    CTypeFeatures features(file.c_str(), "T");
    features.next();

    CTypeFeatures copy(features);
    EXPECT_EQ(std::string(copy.next()), "A=1");
    EXPECT_EQ(copy.howMany(), 2u);

    CTypeFeatures assigned(other.c_str(), "U");
    assigned = features;
    EXPECT_EQ(std::string(assigned.next()), "B=2");
    EXPECT_EQ(assigned.howMany(), 2u);
    // Assigned, it writes where the source would.
    assigned.setValue("D", "4");
    assigned.flushToDisk();
    EXPECT_EQ(List(CTypeFeatures(file.c_str(), "T")), "A=1;B=2;D=4;");
    EXPECT_EQ(List(CTypeFeatures(other.c_str(), "U")), "C=3;");

    // A text replaces the list only: position and count stay.
    CStrSemiKeys& same = (features = "X=1;Y=2;Z=3;");
    EXPECT_EQ(&same, &features);
    EXPECT_EQ(std::string(features.next()), "Y=2");
    EXPECT_EQ(features.howMany(), 2u);
}

}  // namespace
