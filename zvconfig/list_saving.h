// Saving the list at the end of the run: ZV2.CFG replaced as the file layer
// allows, and where it cannot be (another program changed or removed it
// since loading, it could not be loaded, or it cannot be replaced) a
// question on row 21 that keeps the edits under a free name. The edits are
// lost only when the user answers A, or every write is refused (then row 21
// says why and asks again).
#pragma once
#include <string>

#include "zvconfig/editor.h"

// The list as it is saved: the slots not marked deleted, in slot order,
// then the records beyond the slots.
std::string ListBytes(const EditorState& editor);

// Writes the list as the state asks (saveRequested set). With batch, no
// question is shown: where one would be asked the list goes beside
// ZV2.CFG under the first free new-list name, which is returned ("" when
// ZV2.CFG holds it).
std::string SaveList(EditorState& editor, bool batch = false);
