/*
 * Rethrows the stored exception to find out its type, which is why a null pointer gets its answer
 * first.
 */
#include "base/ErrorText.h"

namespace Quillnest {

std::string describeError(const std::exception_ptr& error) {
    if (!error) {
        return kUnknownErrorText;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return kUnknownErrorText;
    }
}

}  // namespace Quillnest
