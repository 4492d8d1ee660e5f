/*
 * Maps each typing error code to a fixed name.
 */
#include "invocation/InputInjectionError.h"

namespace Quillnest {

// The names are string literals, so what() can hand out the pointer without allocating or owning
// anything.
const char* inputInjectionErrorName(InputInjectionErrorCode code) {
    switch (code) {
        case InputInjectionErrorCode::permissionDenied:
            return "permissionDenied";
        case InputInjectionErrorCode::unavailableTarget:
            return "unavailableTarget";
        case InputInjectionErrorCode::targetChanged:
            return "targetChanged";
        case InputInjectionErrorCode::modifiersHeld:
            return "modifiersHeld";
        case InputInjectionErrorCode::eventCreationFailed:
            return "eventCreationFailed";
        case InputInjectionErrorCode::invalidUTF8:
            return "invalidUTF8";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "unknown";
}

}  // namespace Quillnest
