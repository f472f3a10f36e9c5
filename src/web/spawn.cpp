/*
 * Starts child programs with posix_spawn and marks descriptors close-on-exec. spawn_program turns
 * a SpawnPlan into file actions (the plan's dup2s, /dev/null for quiet output, then a close of
 * every descriptor above the highest one kept) and spawn attributes. It then spawns, destroys both
 * objects whatever the outcome, and reports failure through the error string.
 */
#include "web/spawn.h"

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>

extern char** environ;

namespace orvhost::web {

namespace {

// Whatever a library opened without close-on-exec does not reach the child either.
void close_the_rest(posix_spawn_file_actions_t& actions, int from)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Only glibc 2.34 and later offer this. Elsewhere nothing extra is closed, and only
    // descriptors already marked close-on-exec stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, from);
#else
    (void)actions;
    (void)from;
#endif
}

void own_group(posix_spawnattr_t& attr)
{
    // A group of 0 gives the child a new process group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    // The child would otherwise inherit the server's mask; these settings take effect only with
    // the flags set below.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

}  // namespace

pid_t spawn_program(const SpawnPlan& plan, std::string& error)
{
    if (plan.argv.empty()) {
        error = "no program";
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // When quiet, 1 and 2 are reopened and must survive the close, so closing starts at 3 at the
    // lowest. Example: descriptors {(5,3)} and not quiet gives highest 3, so 4 and up are closed.
    int highest = plan.quiet ? 2 : -1;
    for (const auto& [ours, theirs] : plan.descriptors) {
        posix_spawn_file_actions_adddup2(&actions, ours, theirs);
        if (theirs > highest) highest = theirs;
    }
    if (plan.quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    close_the_rest(actions, highest + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (plan.own_group) own_group(attr);

    // posix_spawn takes mutable char pointers, so the strings are copied into args, which must
    // outlive the call.
    std::vector<std::string> args = plan.argv;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = plan.search_path ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                              : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // posix_spawn returns the error number itself rather than setting errno.
        error = std::strerror(rc);
        return -1;
    }
    return pid;
}

void keep_from_children(int fd)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace orvhost::web

#endif
