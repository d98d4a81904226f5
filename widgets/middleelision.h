#pragma once
// A long text in a narrow field shown by its start and its end ("/dev/serial/…-port0"), not
// only by its end as a line edit scrolls it: the start says what kind of port it is and the end
// which one. The text itself is untouched; the short form is shown over the field while it has no
// focus, and a click into the field shows the whole text for editing.

class QLineEdit;

// An empty field's placeholder is shown the same way.
void showStartAndEnd(QLineEdit *edit);
// After the placeholder has changed, which the line edit tells nobody.
void refreshStartAndEnd(QLineEdit *edit);
