#pragma once

#include <cstdint>
#include <optional>

namespace Quillnest {

// Stands for a captured text field. Shared ownership (std::shared_ptr): the request, the
// secure password service's record and a consumed password may all hold it.
class CapturedInsertionTarget {
  public:
    virtual ~CapturedInsertionTarget() = default;
};

class CapturedTargetIdentity {
  public:
    virtual ~CapturedTargetIdentity() = default;
    // The process of the application that owns the field.
    virtual std::int32_t processIdentifier() const = 0;
};

class TargetChangeRecording {
  public:
    virtual ~TargetChangeRecording() = default;
    // Another application was activated while the field is held (absent: its process is unknown).
    virtual void recordApplicationActivation(std::optional<std::int32_t> processIdentifier) = 0;
};

}  // namespace Quillnest
