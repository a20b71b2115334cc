// The document formats: the factories that make a writer or reader of a
// format for a stream, filed under the format's name, and the format classes.
// A binary writer keeps the body in its buffer until CloseOutput writes it
// out; a writer released without CloseOutput writes nothing more, so its
// document stays cut after the bytes flushed before.
//
// The "json" and "xml" writers write UTF-8 with a byte-order mark, one TAB
// per level and LF line ends. Their texts are this system's own and not
// strict JSON: floats that are no number are written nan and inf, control
// characters stay raw inside strings, and only the backslash and the double
// quote are escaped (the only escapes this system's JSON reader decodes).
// An identification holding a double quote, a backslash, ">", "--" or a
// character at or below blank is refused.
#pragma once

#include "tarvo/declaration.h"

namespace tarvo
{

inline constexpr char DATA_FORMAT_WRITER_FACTORIES[] = "tarvo.DataFormatWriterFactories";
inline constexpr char DATA_FORMAT_READER_FACTORIES[] = "tarvo.DataFormatReaderFactories";

// "binary", "json" and "xml" in each registry.
extern ObjectDeclaration& binaryWriterFactory;
extern ObjectDeclaration& jsonWriterFactory;
extern ObjectDeclaration& xmlWriterFactory;
extern ObjectDeclaration& binaryReaderFactory;
extern ObjectDeclaration& jsonReaderFactory;
extern ObjectDeclaration& xmlReaderFactory;

extern ObjectDeclaration& dataFormatWriterBinaryClass;
extern ObjectDeclaration& dataFormatWriterJsonClass;
extern ObjectDeclaration& dataFormatWriterXmlClass;
extern ObjectDeclaration& dataFormatReaderBinaryClass;
extern ObjectDeclaration& dataFormatReaderJsonClass;
extern ObjectDeclaration& dataFormatReaderXmlClass;

} // namespace tarvo
