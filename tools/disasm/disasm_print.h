// The disassembly listing as text (objdump's layout) and as JSON.
#ifndef KXC_TOOLS_DISASM_DISASM_PRINT_H
#define KXC_TOOLS_DISASM_DISASM_PRINT_H

#include <ostream>

#include "disassembly.h"
#include "support/json_writer.h"

// The header line, notes and warnings, then one line per instruction with
// labels and relocation lines between them.
void printDisassembly(std::ostream& out, const DisasmListing& listing);

// "disassembly" (what was decoded how, notes, warnings) and "instructions".
void jsonDisassembly(JsonWriter& j, const DisasmListing& listing);

#endif
