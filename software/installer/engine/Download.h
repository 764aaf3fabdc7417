#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/ByteBuffer.h"
#include "ui/ProgressIndicator.h"

// Every transfer of the installer except the analytics hits: one https URL completely into
// memory, checked against the size the server announces.
//
// Settings: agent "Installer", the proxy from the environment, 1500 ms connect and receive
// time-outs, nothing cached, redirects followed (to https only), 30 attempts to reach the
// server with 500 ms between them. Only failures before the server answers are tried again.
//
// On success the buffer holds exactly the announced bytes and `error` is untouched. On failure
// the buffer is empty and `error` is set in the "download" category: 87 for a URL that is not
// https, an HTTP status of 400 or more, 2 for no usable Content-Length, 1 for a body shorter or
// longer than announced, a transfer code 12000-12175, or ENOMEM when the announced size cannot
// be held. When `stop` is requested the buffer is empty and `error` is untouched: the caller
// tells the two apart by the token. The stop is looked at after every block received and
// between attempts. Progress: SetTotal(announced size) once, then SetCurrent(received) after
// every read of up to 256 KiB.
ByteBuffer DownloadToMemory(std::string_view url, std::error_code& error, std::stop_token stop,
                            ProgressIndicator* progress);

// The same with no stop and no progress; any failure gives an empty buffer.
ByteBuffer DownloadToMemory(std::string_view url);

// The licence document from the licence server, unchanged; empty on any failure.
std::string DownloadLicenseText();
std::string LicenseUrl();

// Replaces the pause between two attempts (which waits 500 ms unless the stop is requested);
// an empty function restores it.
void SetRetryPauseForTesting(std::function<void(std::chrono::milliseconds)> pause);
