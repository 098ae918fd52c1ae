#include "zvconfig/field_prompts.h"

#include "conkit/console.h"
#include "zvconfig/editor.h"
#include "zvconfig/editor_screen.h"

static void BlankPromptLine() {
  ConsoleMoveTo(1, 20);
  SetColors(highlightPair());
  ConsoleWrite(Spaces(79));
  SetColors(normalPair());
}

void PromptField(FilterRecord& record, KeyCode key) {
  editor.changed = true;
  (void)record;
  (void)key;
  BlankPromptLine();
}
