/*
 * Words a caught error the same way for its callers; an exception that is no VbError becomes
 * number 5 with what() as description.
 */
#include "ErrorReport.h"

std::string ProcedureError(const winport::VbError& e, const std::string& procedure, const std::string& owner) {
  return "(error):" + std::to_string(e.Number()) + " (" + e.Description() + ") in procedure " + procedure + " of " +
         owner;
}

winport::VbError AsVbError(const std::exception& e) {
  if (auto* vb = dynamic_cast<const winport::VbError*>(&e)) return *vb;
  return winport::VbError(5, e.what());
}
