/*
 * Enters a mount namespace of the process's own with private propagation, keeping the kernel's
 * reason whenever a step fails. bind adds bind mounts, which the destructor removes newest first.
 */
#include "support/PrivateMounts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

PrivateMounts::PrivateMounts()
{
    // On failure the object stays not entered, so every bind returns false.
    if (::unshare(CLONE_NEWNS) != 0) {
        m_refusal = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        return;
    }
    // The copy keeps the propagation of the mounts it copied: a mount under a shared one would
    // reach the namespace left.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        m_refusal = std::string("making / private: ") + std::strerror(errno);
        return;
    }
    m_entered = true;
}

PrivateMounts::~PrivateMounts()
{
    // Newest first, so a mount made inside an earlier target goes before it; MNT_DETACH lets it go
    // even while in use.
    for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it)
        if (::umount2(it->c_str(), MNT_DETACH) != 0)
            std::perror(("umount " + it->string()).c_str());
}

bool PrivateMounts::bind(const std::filesystem::path& folder, const std::filesystem::path& target)
{
    if (!entered())
        return false;
    // The target is created if missing, since a bind mount needs an existing mount point.
    std::filesystem::create_directories(target);
    if (::mount(folder.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        m_refusal = "mount --bind " + folder.string() + " " + target.string() + ": " + std::strerror(errno);
        return false;
    }
    // Only successful mounts are recorded, so the destructor unmounts nothing it did not mount.
    m_mounted.push_back(target);
    return true;
}
