// The "int" and "float" option languages of format statements and the
// integer texts they shape.
#pragma once

#include "implementation/strings/stringconversion_impl/numbertext.h"

namespace tarvo
{

class FormatStatement;

// What an "int" option asks for.
struct IntOptions
{
	// 0 (decimal), 'x', 'X', 'y' or 'Y'.
	Char mode = 0;
	Bool memorySize = false;
	Bool binaryUnits = true;
	Bool character = false;
	Int width = -1;
	Utf32Char fill = ' ';
};

// Reads an "int" option starting from `mode`; an illegal one is reported as a
// warning and what was read up to it holds.
IntOptions ReadIntOption(const Char* text, Int length, Char mode);

// Reads a "float" option over the statement defaults (-1, 3, blank, no
// exponent); an illegal one is reported as a warning and what was read holds.
FloatLayout ReadFloatOption(const Char* text, Int length);

// The option text of a statement entry: the key's value, else the empty key's, else "".
class OptionText
{
public:
	OptionText(const FormatStatement* statement, const char* key);
	~OptionText();
	OptionText(const OptionText&) = delete;
	OptionText& operator=(const OptionText&) = delete;

	const Char* GetText() const { return _text; }
	Int GetLength() const { return _length; }

private:
	CString* _value = nullptr;
	const Char* _text = "";
	Int _length = 0;
};

// Appends the integer's text: decimal without a statement, else shaped by its "int" option.
Bool AppendIntegerText(Utf32Buffer& out, UInt bits, Bool isSigned, Int byteWidth, const FormatStatement* statement, Char mode);

// Appends the float's text; a statement's "float" option replaces the layout.
Bool AppendFloatText(Utf32Buffer& out, Float64 value, FloatLayout layout, const FormatStatement* statement);

} // namespace tarvo
