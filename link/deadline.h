#pragma once

// The one way the link counts time: a point on the monotonic clock by which
// a wait must end, and the milliseconds left until then for poll().

#include <chrono>
#include <climits>

class Deadline
{
public:
    using Clock = std::chrono::steady_clock;

    // A wait of timeoutMs from now; a negative time means no wait at all.
    static Deadline after(int timeoutMs)
    {
        return Deadline(Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0));
    }
    explicit Deadline(Clock::time_point when) : when_(when) {}

    Clock::time_point when() const { return when_; }
    bool passed() const { return Clock::now() >= when_; }
    // Rounded up, so that poll() does not wake just short of the deadline
    // and spin; 0 once it has passed.
    int msLeft() const
    {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(when_ - Clock::now()).count();
        if (left <= 0)
            return 0;
        return left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    // Whichever of the two comes first.
    Deadline earliest(Deadline other) const { return other.when_ < when_ ? other : *this; }

private:
    Clock::time_point when_;
};
