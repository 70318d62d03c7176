// The public API of qelgui, the Qt 6 widgets over the engine: include this one header.
#pragma once

#include "qelgui_datamodel.h"
#include "qelgui_install.h"
#include "qelgui_navigator.h"
#include "qelgui_prompter.h"
#include "qelgui_qtprompter.h"
#include "qelgui_scriptedprompter.h"
#include "qelpwdlg.h"

// The library's namespace under its own name.
namespace qelgui = qel::gui;
