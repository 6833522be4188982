#pragma once
// Runs a script text through the main window's reader, as a run started from the button does
// after the file dialog: the table emptied and the run resumed first.

#include "tests/support/form_fixture.h"
#include "upload/progress_form.h"

#include <string>

inline int run_script(FormFixture& f, const std::string& text, const std::string& name = "test.sld")
{
    TKestrinForm& form = f.form();
    form.script_path = f.dir.write(name, text);
    form.clear_script_lines();
    form.run_control.resume();
    return form.read_ini();
}
