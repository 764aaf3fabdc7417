#pragma once

// The silent install: no window, no question, no retry. Returns when the install has finished
// or failed; errors are reported only.
void RunSilentInstall();
