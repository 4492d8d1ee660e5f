#include <gtest/gtest.h>

#include "fakes/FakeAccessibility.h"

namespace Quillnest {
namespace {

TEST(AXInsertionTargetTest, CapturesTheFocusedFieldOfTheFrontmostApplication) {
    FakeFocusedFieldDesktop desktop;
    std::shared_ptr<AXInsertionTarget> target = desktop.capture();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->processIdentifier(), desktop.processIdentifier);
    EXPECT_EQ(target->validationError(), std::nullopt);
}

}  // namespace
}  // namespace Quillnest
