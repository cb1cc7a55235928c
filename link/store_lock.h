#pragma once

// The settings store's lock for a list that several windows change: each
// window reads the stored list, changes it and writes it back while it holds
// the lock, so that two windows on one store merge their changes instead of
// writing over each other's.

#include <QLockFile>
#include <QString>

class StoreLock
{
public:
    // Waits for the lock; a lock left by a process that died counts as
    // free.
    StoreLock();
    ~StoreLock();
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    bool locked() const { return held; }
    // Where the lock lies: beside the store's file, or (for a store that is
    // no file, as the Windows registry) in the temporary folder.
    static QString path();

private:
    QLockFile file;
    bool held = false;
};
