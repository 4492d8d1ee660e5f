/*
 * Holds one frontmost application that tests set silently or through an activation, and counts the
 * queries for it.
 */
#include "fakes/FakeFrontmostApplication.h"

#include <utility>

namespace Quillnest {

void FakeFrontmostApplication::setFrontmost(std::optional<FrontmostApplication> application) {
    frontmost_ = std::move(application);
}

void FakeFrontmostApplication::activate(std::optional<FrontmostApplication> application) {
    // Stored before notifying, so an observer that queries from its handler gets the new
    // application, not the previous one.
    frontmost_ = application;
    handlers_.notify(application);
}

FrontmostApplicationQuery FakeFrontmostApplication::queryOf(
    const std::shared_ptr<FakeFrontmostApplication>& fake) {
    return [fake] { return fake->frontmostApplication(); };
}

std::optional<FrontmostApplication> FakeFrontmostApplication::frontmostApplication() {
    ++queryCount_;
    return frontmost_;
}

Subscription FakeFrontmostApplication::observeActivations(ActivationHandler handler) {
    return handlers_.add(std::move(handler));
}

}  // namespace Quillnest
