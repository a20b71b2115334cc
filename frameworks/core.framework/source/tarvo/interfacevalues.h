// The value types behind the core's client tables that the glue must build
// in full: the arrays that wrappers hand out empty while their interface
// cannot be resolved.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/baseref.h"
#include "tarvo/data.h"
#include "tarvo/delegatebase.h"
#include "tarvo/memberlist.h"
#include "tarvo/objectbase.h"
#include "tarvo/objectinterface.h"
#include "tarvo/textparser.h"

namespace tarvo
{

// The interfaces a class implements ("tarvo.ClassInterface#1" slot 12).
struct ImplementedInterfaceArray : BaseArray<const ObjectInterfaceDeclaration*>
{
};

// The entries of a data description ("tarvo.DataDescriptionInterface#1" slot 4).
struct DataDescriptionEntryArray : BaseArray<DataDictionaryRecord*>
{
};

struct ByteArray : BaseArray<UChar>
{
};

struct Utf16Array : BaseArray<char16_t>
{
};

struct Utf32Array : BaseArray<char32_t>
{
};

struct UInt16Array : BaseArray<UInt16>
{
};

struct UInt32Array : BaseArray<UInt32>
{
};

struct StringArray : BaseArray<String*>
{
};

struct CStringArray : BaseArray<CString*>
{
};

struct ObjectArray : BaseArray<void*>
{
};

inline void ReleaseFileFormatHandlerRef(FileFormatHandlerObject* handler)
{
	ReleaseObjectRef(handler);
}

// A counted reference to a file-format handler ("tarvo.FileFormatHandlerInterface#1").
using FileFormatHandler = CountedReference<FileFormatHandlerObject, &ReleaseFileFormatHandlerRef>;

// The handlers a file-format detection found, in the order they were tried
// ("tarvo.FileFormatDetectionInterface#1").
struct FileFormatHandlerArray : BaseArray<FileFormatHandler>
{
};

struct FixedBuffer
{
	void* _address;
	Int _size;
};

} // namespace tarvo
