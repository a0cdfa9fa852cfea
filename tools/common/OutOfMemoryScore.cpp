/*
 * Writes the given score, as decimal text, to this process's oom_score_adj.
 */
#include "OutOfMemoryScore.h"

#include <string>

#include <fcntl.h>
#include <unistd.h>

void offerToOomKiller(int score)
{
    const int fd = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    // When the file cannot be opened, nothing is written.
    if (fd < 0)
        return;
    const std::string text = std::to_string(score);
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}
