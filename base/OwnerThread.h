#pragma once

#include <thread>

// The thread that owns an object whose owner-only members no other thread may call: the one that
// made it, until the owner moves it to another. Debug builds check each owner-only call and stop
// the program at the first one from another thread; with NDEBUG it is nothing at all.
class OwnerThread
{
public:
#ifdef NDEBUG
    void assertOwner() const {}
    void moveTo(std::thread::id) {}
    void handOver() {}
    void takeOver() {}
#else
    // On the owner's thread, or the program stops with what it names.
    void assertOwner(const char* what = "an owner-only call") const;
    // From the owner: next owns it from now on.
    void moveTo(std::thread::id next);
    // From the owner: no thread owns it until one calls takeOver() (the next owner's id is not
    // known yet, as a thread that starts later).
    void handOver();
    // The calling thread owns it now; only after handOver().
    void takeOver();

private:
    std::thread::id m_owner = std::this_thread::get_id();
    bool m_handedOver = false;
#endif
};
