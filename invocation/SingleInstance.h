#pragma once

#include <functional>

namespace Quillnest {

// One running instance per user session: the first launch claims the session's name for the
// program, later launches ask that instance to show itself.
class SingleInstanceLocking {
  public:
    enum class Claim {
        claimed,       // this process is the one instance
        heldElsewhere  // another instance runs in this session
    };

    virtual ~SingleInstanceLocking() = default;
    // Claims the name. Once claimed, `onShowRequest` runs on the main thread each time a later
    // launch asks for this instance. When the session offers no way to tell (no session bus),
    // this process counts as the one instance.
    virtual Claim claim(std::function<void()> onShowRequest) = 0;
    // Asks the instance that holds the name to show itself; false when it did not answer.
    virtual bool showRunningInstance() = 0;
};

}  // namespace Quillnest
