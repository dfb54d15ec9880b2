// The least a door's seven commands can cost: seven starts of /bin/true, one
// after the other, each waited for.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

int main() {
    char program[] = "/bin/true";
    char* arguments[] = {program, nullptr};
    for (int command = 0; command < 7; ++command) {
        pid_t child = -1;
        if (posix_spawn(&child, program, nullptr, nullptr, arguments, environ) != 0) {
            return 1;
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) {
                return 1;
            }
        }
    }
    return 0;
}
