// The JSON text protocol's object and its two directions: a dictionary as
// JSON text, and JSON text read into a dictionary through the text parser.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/coreinterfacetypes.h"

namespace tarvo
{

class NetworkProtocolJSONObject
{
public:
	// Line feeds and tab indentation, else compact text.
	Bool _indent = true;
	// Tabs before the members of the object being written.
	Int _depth = 0;
};

// out = the dictionary's text (null: an empty dictionary); after a failure
// out holds what was written before it.
[[nodiscard]] ErrorMarker WriteProtocolText(NetworkProtocolJSONObject* protocol, const DataDictionaryRecord* dictionary, String*& out, Bool indent);

// Adds the members of the JSON object the stream holds to out; a failure
// after the parser is set up leaves out empty. Flag bit 0: data may follow
// the object, and the stream is left right after it.
[[nodiscard]] ErrorMarker ReadProtocolStream(InputStreamObject* stream, Int32 flags, const StringDecodingObject* decoding, DataDictionaryRecord* out);

} // namespace tarvo
