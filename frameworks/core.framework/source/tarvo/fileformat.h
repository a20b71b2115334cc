// File formats ("tarvo.FileFormatInterface#1"): objects in the registry
// "tarvo.FileFormats" that tell whether a Url's content is theirs. A format is
// also a read-only dictionary of its properties. Every format of the system
// is made from "tarvo.FileFormatBaseClass".
#pragma once

#include "tarvo/declaration.h"
#include "tarvo/id.h"

namespace tarvo
{

class UrlObject;
class InputStreamInterface;

inline constexpr char FILE_FORMAT_BASE_CLASS_ID[] = "tarvo.FileFormatBaseClass";
inline constexpr char FILE_FORMATS[] = "tarvo.FileFormats";

// The own method of "tarvo.FileFormatInterface#1", called with the
// implementing component's address first.
struct FileFormatMethods
{
	static constexpr Int DETECT = 0;

	// True when the content is of the format. The stream stands at the start
	// of the content and may be left anywhere; null when the content cannot
	// be opened as a stream.
	using DetectMethod = Result<Bool> (*)(void* self, const UrlObject* url, InputStreamInterface* stream);
};

// "tarvo.fileformatproperties.commonsuffixes": a Block of String, the
// file-name suffixes commonly used for the format.
extern InternedId& fileFormatCommonSuffixesKey;

// The system's entries of "tarvo.FileFormats".
extern ObjectDeclaration& fileFileFormat;
extern ObjectDeclaration& browsableFileFormat;
extern ObjectDeclaration& documentBinaryFileFormat;
extern ObjectDeclaration& documentJsonFileFormat;
extern ObjectDeclaration& documentXmlFileFormat;

} // namespace tarvo
