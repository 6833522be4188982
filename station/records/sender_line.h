#pragma once
// SenderLine: what the spooled store and its sender share across their two threads.
//
// The socket of the sender's open database connection, so that the store can cut a connection
// that hangs: a blocked call on it then returns at once with an error. And whether the store is
// still there, so that a sender that outlives it (left in a connection attempt that would not
// end) reports to no one. Every member takes the line's own lock.

#include <QObject>

#include <mutex>

#include <sys/socket.h>

class SenderLine {
public:
    explicit SenderLine(QObject* store) : store_(store) {}

    // On the sender's thread, as its connection opens and before it closes.
    void connected(int fd)
    {
        std::lock_guard lock(mutex_);
        fd_ = fd;
    }
    void closing()
    {
        std::lock_guard lock(mutex_);
        fd_ = -1;
    }

    // On the store's thread.
    void cut()
    {
        std::lock_guard lock(mutex_);
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);
    }
    void storeGone()
    {
        std::lock_guard lock(mutex_);
        store_ = nullptr;
    }

    // Runs `post` (which posts an event to the store) unless the store has gone.
    template <typename Post> void toStore(Post post)
    {
        std::lock_guard lock(mutex_);
        if (store_)
            post(store_);
    }

private:
    std::mutex mutex_;
    int fd_ = -1;
    QObject* store_;
};
