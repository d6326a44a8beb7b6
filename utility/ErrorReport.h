// How a caught error is told: the window's boxes, the log and the headless
// run all word it the same way.
#pragma once
#include <exception>
#include <string>

#include "winport/error.h"

// "(error):" number " (" description ") in procedure " proc " of " owner.
std::string ProcedureError(const winport::VbError& e, const std::string& procedure, const std::string& owner);
// The same for anything else caught.
winport::VbError AsVbError(const std::exception& e);
