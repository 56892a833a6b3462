#pragma once

class QString;

// Numbers typed by the operator: a decimal integer, white space around it
// ignored; any other text counts as 0.
int operator_number(const QString &text);
