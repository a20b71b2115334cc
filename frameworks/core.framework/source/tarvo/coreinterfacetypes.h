// The types that the core's client tables name in their function types: the
// objects behind the counted interfaces (only ever seen through pointers) and
// the small result records whose null value the glue must know.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class Id;
class Data;
class String;
class CString;
class ClassImpl;
class UrlObject;
class DataDictionaryRecord;
class JobQueueObject;
class ConditionVariableObject;
class TimerObject;
class DimensionObject;
class UnitObject;
class IoMemoryObject;
class IoTextParserObject;
class DataDescriptionObject;
class DllObject;
class UuidObject;
class StringResourceObject;
class LanguageObject;
class SymbolificationObject;
class CustomAllocatorObject;
class DebugHardwareBreakPointObject;
class ResolveObject;
class NetworkProtocolJSONObject;
class UrlFileCacheEntryObject;
class FileFormatHandlerObject;
class ReflectionFunction;
class JobRecord;
class FormatStatement;
struct ArrayAdapter;
class StringEncodingObject;
class StringDecodingObject;
class StreamConversionObject;
class InputStreamObject;
class DataSerializeObject;
class MachineObject;
class ObservableObject;
class JobGroupObject;
class ThreadObject;
class ReflectionMember;
struct DelegateBase;
struct QueuedLock;
struct ARWLock;
struct UrlStreamSource;
struct DataTypeResult;
struct ParsedDataType;
struct MemberList;
struct ModuleList;
struct MTable;
struct ConstDataPtr;
struct DataDictionaryIterator;
struct SourceLocation;
struct TimeValue;
struct DataType;
struct EntityBase;
struct ModuleEntity;
struct MemoryCounter;
struct ThreadLocalRecord;
struct ConfigurationVariableEntry;
struct ExtensionPoint;
struct ExtensionEntry;
struct ExtensionIterator;
struct MemberOffsets;
struct CreatedObject;
struct ComponentDescriptor;
struct ObjectInterfaceDeclaration;
struct ImplementedInterfaceArray;
struct DataDescriptionEntryArray;
// Arrays that the slots fill or hand out (tarvo/interfacevalues.h).
struct ByteArray;
struct Utf16Array;
struct Utf32Array;
struct UInt16Array;
struct UInt32Array;
struct StringArray;
struct CStringArray;
struct ObjectArray;
struct FileFormatHandlerArray;
// A caller's buffer of bytes: its address and size.
struct FixedBuffer;
class StreamConversion;

// Text types of the String and CString tables (tarvo/stringtypes.h).
using Utf32Char = UInt32;
// One UTF-16 unit, the element of "tarvo.Utf16Char".
using Utf16Char = char16_t;
struct SystemTableAllocator;
template <typename T, typename ALLOCATOR, Int INLINE>
class BaseArray;
// The caller's 32-bit character buffer: 256 characters inline, grown in steps of 256.
using Utf32Buffer = BaseArray<Utf32Char, SystemTableAllocator, 256>;

// A strided view of a String's characters, valid while the String is unchanged.
struct StringBlock
{
	const void* _data;
	Int _count;
	Int _stride;
};

// A CString's NUL-terminated text and its length.
struct CharPointer
{
	const Char* _text;
	Int _length;
};

// The caller's 16-bit unit buffer: 512 units inline, grown in steps of 512.
using Utf16Buffer = BaseArray<UInt16, SystemTableAllocator, 512>;
// The parts a Split hands out.
using StringParts = BaseArray<String*, SystemTableAllocator, 0>;
using CStringParts = BaseArray<CString*, SystemTableAllocator, 0>;

// A caller's fixed character buffer.
struct CharBuffer
{
	Char* _chars;
	Int _size;
};

// An error, or a String with one reference for the caller.
struct [[nodiscard]] StringResult
{
	ErrorMarker _error;
	String* _string;
};

// Scratch arrays of one character's decomposition: 8 characters without allocating.
using DecompositionArray = BaseArray<UInt32, SystemTableAllocator, 8>;
using CanonicalDecompositionArray = BaseArray<UInt16, SystemTableAllocator, 8>;

// An error, or a count.
struct [[nodiscard]] CountResult
{
	ErrorMarker _error;
	Int _count;
};

template <typename T>
struct AdapterArray;

// An error, or a byte array with a 0 byte stored after its count (freed with FreeByteArray).
struct [[nodiscard]] ByteArrayResult
{
	ErrorMarker _error;
	AdapterArray<Char>* _array;
};

// The kinds of symbol the text parser reads (tarvo/textparser.h).
enum class PARSERSYMBOL : UInt8;

// Values seen as a block: the first and their count.
struct ValueBlock
{
	const void* _first;
	Int _count;
};

// A block of 32-bit characters: the input of the text-to-number conversions.
struct CharBlock
{
	const Utf32Char* _chars;
	Int _count;
};

// Replaces out by the text of the value; the statement pointer is never null
// when called by the formatter (tarvo/stringconversion.h).
using ToStringFunction = String*& (*)(String*& out, const void* value, const FormatStatement* const* statement);
// Reads one value from the start of the remaining input (tarvo/stringconversion.h).
using ScanArgumentFunction = void (*)(void* value, const CharBlock& remaining, Int& used, const String* option, Bool& failed);

// One pointer-sized word: null, or the target's weak-reference entry.
using WeakRefSlot = void*;
using DestructionCallback = Bool (*)(void* data, const void* target);

// A value-or-error result: the error marker (null on success) and the value.
template <typename T>
struct [[nodiscard]] Result
{
	ErrorMarker _error;
	T _value;
};

// A callback entry of a class: its class reference and number; {null, -1} when none was added.
struct CallbackEntry
{
	void* _class = nullptr;
	Int _number = -1;
};

// A reference to a constant value that the caller must not change.
struct ConstValueReference
{
	const void* _address;
};

// A parameter or result of a reflected function: flags (bit 0 "&", bit 1
// "&&", bit 4 a direction in bits 2-3: 4 in, 8 out, else both), the type
// (null: not described), the type as written and a word kept unchanged.
struct ReflectionParameter
{
	UInt _flags;
	const DataType* _type;
	const Id* _typeText;
	UInt _reserved;
};

// A slot of a client table typed by its function type.
template <typename FUNCTION>
using SlotFunction = FUNCTION*;

} // namespace tarvo
