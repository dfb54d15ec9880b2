// Keyboard interrupt and quit ignored while a child runs, as a shell does: the
// terminal sends them to the child, and the waiting program goes on.
#pragma once

#include <signal.h>

namespace kevorta::host {

// SIGINT and SIGQUIT ignored from construction to destruction; the previous
// dispositions come back afterwards.
class InterruptSignalsIgnored {
  public:
    InterruptSignalsIgnored();
    ~InterruptSignalsIgnored();
    InterruptSignalsIgnored(const InterruptSignalsIgnored&) = delete;
    InterruptSignalsIgnored& operator=(const InterruptSignalsIgnored&) = delete;

  private:
    struct sigaction previous_interrupt_ {};
    struct sigaction previous_quit_ {};
    bool interrupt_saved_ = false;
    bool quit_saved_ = false;
};

}  // namespace kevorta::host
