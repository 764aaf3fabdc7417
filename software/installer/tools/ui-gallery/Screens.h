#pragma once

#include <functional>
#include <string>

#include "platform/ui/Loop.h"
#include "platform/ui/TopLevelWindow.h"

// Renders the installer's screens through `save` (window, file stem).
void RenderScreens(
    platform::ui::Loop& loop,
    const std::string& licence_file,
    const std::function<void(platform::ui::TopLevelWindow&, const std::string&)>& save);
