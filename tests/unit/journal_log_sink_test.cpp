// Where the program's log goes: standard error wherever someone reads it, the journal otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/log/JournalLogSink.h"

namespace Quillnest {
namespace {

// Checks how logsToJournal chooses between standard error and the journal, using real descriptors:
// the write end of a pipe and /dev/null. streamOf writes a descriptor as device:inode, the form
// systemd gives JOURNAL_STREAM, so the test can make its pipe pass for the journal's own stream.
std::string streamOf(int fd) {
    struct stat status {};
    EXPECT_EQ(fstat(fd, &status), 0);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

TEST(JournalLogSinkTest, StandardErrorThatSomeoneReadsKeepsTheLog) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int devNull = open("/dev/null", O_WRONLY);
    ASSERT_GE(devNull, 0);
    // Kept in a named string because the case table borrows its c_str() pointer until the loop
    // ends.
    const std::string pipeStream = streamOf(pipeFds[1]);

    struct Case {
        const char* name;
        bool journalAvailable;
        int fd;
        const char* journalStream;
        bool toJournal;
    };
    // With a journal available, a pipe needs an exact device and inode match, while /dev/null goes
    // to the journal even without a stream value.
    const Case cases[] = {
        {"a pipe (the tests, the demo)", true, pipeFds[1], nullptr, false},
        {"a pipe that is another journal stream", true, pipeFds[1], "1:2", false},
        {"the journal's own stream", true, pipeFds[1], pipeStream.c_str(), true},
        {"/dev/null", true, devNull, nullptr, true},
        {"/dev/null without a journal", false, devNull, nullptr, false},
        {"a malformed JOURNAL_STREAM", true, pipeFds[1], "journal", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logsToJournal(c.journalAvailable, c.fd, c.journalStream), c.toJournal);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(devNull);
}

}  // namespace
}  // namespace Quillnest
