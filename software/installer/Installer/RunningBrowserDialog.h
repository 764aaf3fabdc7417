#pragma once

// The running-browser check as the installer runs it: the question in the installer's message
// box, the answers as analytics events.

// The question: the installer's message box without a parent window, answered with the confirm
// button (or Enter). Needs the UI loop; blocks while the box is open.
bool AskToEndRunningBrowser();

// RunningBrowserCheck (system/RunningBrowserCheck.h) with AskToEndRunningBrowser and
// SendAnalyticsEvent. Runs on the UI thread.
bool RunningBrowserCheck();
