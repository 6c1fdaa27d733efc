// The MIDI-CI program list reads each listed program's title from the sound library.
#include "TestSoundLibrary.h"

#include "Database/MidiCiProgramList.h"

#include <gtest/gtest.h>

#include <vector>

TEST(MidiCiProgramList, TitlesComeFromTheLibrarysRecords)
{
    soundlibrary_test::TestLibrary library;
    // The library gives this one record for every row, so both titles are equal; their quotes must
    // come out escaped.
    library.recordAnswer.mutable_info()->set_name("Grand \"Concert\"");
    const std::vector<int64_t> rows = {11, 12, 13};
    // Start 1 and count -1 list everything from index 1 on, and the last bankPC number is that
    // index.
    EXPECT_EQ(R"([{"title":"Grand \"Concert\"","bankPC":[0,0,1],"category":[],"tags":[]},)"
              R"({"title":"Grand \"Concert\"","bankPC":[0,0,2],"category":[],"tags":[]}])",
              Calypter::Midi::MidiCi::buildProgramListJson(rows.data(), rows.size(), library, 1, -1));

    library.answer = false;
    // Start -5 is raised to 0, and count 1 stops after one entry.
    EXPECT_EQ(R"([{"title":"","bankPC":[0,0,0],"category":[],"tags":[]}])",
              Calypter::Midi::MidiCi::buildProgramListJson(rows.data(), rows.size(), library, -5, 1))
        << "a program without a record is listed without a title";
}
