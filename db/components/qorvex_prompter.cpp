/*
 * Holds the process-wide prompter in an atomic pointer; installing swaps it in one step.
 */
#include "db/components/qorvex_prompter.h"

#include <atomic>

namespace {
std::atomic<TQORVEXPrompter*> InstalledPrompter{nullptr};
}  // namespace

TQORVEXPrompter* QORVEXPrompter() { return InstalledPrompter.load(); }

TQORVEXPrompter* SetQORVEXPrompter(TQORVEXPrompter* prompter) { return InstalledPrompter.exchange(prompter); }
