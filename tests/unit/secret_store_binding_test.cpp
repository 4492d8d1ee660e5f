/*
 * Checks which content types count as text: the type must be text/plain itself, alone or followed
 * by parameters. The cases run through one table, and a failure names the type concerned.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "platform/secret/SecretServiceClient.h"

using namespace Quillnest;

namespace {

// Only a text value is a password; any other content read back is the invalid-value failure.
TEST(SecretStoreBindingTest, OnlyTextContentIsAPassword) {
    struct Case {
        std::string_view contentType;
        bool isText;
    };
    // A space before the semicolon is allowed, but text/plainer is refused, so comparing only the
    // start of the string would not be enough.
    for (const Case& c : std::vector<Case>{{"text/plain", true},
                                           {"text/plain; charset=utf8", true},
                                           {"text/plain ;charset=utf-8", true},
                                           {"application/octet-stream", false},
                                           {"text/html", false},
                                           {"text/plainer", false},
                                           {"", false}}) {
        EXPECT_EQ(isTextContentType(c.contentType), c.isText) << c.contentType;
    }
}

}  // namespace
