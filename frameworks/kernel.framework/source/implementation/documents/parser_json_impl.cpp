// NetworkProtocolJSONImpl, "tarvo.NetworkProtocolJSONInterface#1": a data
// dictionary as JSON text and back, for the module libraries.
#include <iterator>
#include <new>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/datatypes/refusedcomparisons.h"
#include "implementation/documents/jsonprotocol.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "memory/memoryglobals.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/baseref.h"
#include "tarvo/datadictionary.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/inputstream.h"
#include "tarvo/iostreams.h"
#include "tarvo/parser_json.h"
#include "tarvo/streamconversion.h"
#include "tarvo/string.h"
#include "tarvo/urlref.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using Protocol = NetworkProtocolJSONObject;

// The deleter that Free hands to FreeObject; it only ends the object's lifetime, and the block
// itself is left to the memory system.
void DestroyProtocol(void* protocol)
{
	static_cast<Protocol*>(protocol)->~Protocol();
}

// Null is accepted and does nothing. Reference counting also ends here, since
// FillProtocolReferenceOperations names this function as the one that frees a protocol.
void Free(Protocol* protocol)
{
	if (protocol)
		systemMethodTable.FreeObject(protocol, &DestroyProtocol);
}

// The new object comes with the caller's reference.
Protocol* Alloc(const SourceLocation* location)
{
	void* block = systemMethodTable.Alloc(Int(sizeof(Protocol)), location);
	if (!block)
		return nullptr;
	// Built in place, because the block came from the memory system and Free returns it there;
	// plain delete would not match it.
	auto* protocol = new (block) Protocol();
	AddReference(protocol);
	return protocol;
}

ErrorMarker WriteToString(Protocol* protocol, const DataDictionaryRecord* dictionary, String*& out, Bool indent)
{
	return WriteProtocolText(protocol, dictionary, out, indent);
}

// The protocol goes unused: reading takes all it needs from the arguments and leaves nothing
// behind in the object.
ErrorMarker ReadFromStream(Protocol* /*protocol*/, InputStreamObject* stream, Int32 flags, const StringDecodingObject* decoding,
	DataDictionaryRecord* out)
{
	return ReadProtocolStream(stream, flags, decoding, out);
}

// The text's UTF-8 bytes in a read-only memory file, read through its stream.
ErrorMarker ReadFromString(Protocol* /*protocol*/, const String* text, Int32 flags, DataDictionaryRecord* out)
{
	if (!out)
		return kernelErrors._create(KERNELERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr);
	// Emptied before the text is converted, so that a failed conversion or open leaves no earlier
	// entries in the caller's dictionary.
	dataDictionaryInterfaceTable.Reset(out);
	const ByteArrayResult bytes = stringInterfaceTable.EncodeUtf8ToArray(text ? text : GetStringLiteral(""));
	if (bytes._error)
		return bytes._error;
	// From here on errors are kept rather than returned: the byte array, the memory file and its
	// URL are all given back at the end, whichever step failed.
	ErrorMarker error = nullptr;
	IoMemoryObject* memory = ioMemoryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	if (!memory)
		error = kernelErrors._create(KERNELERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr);
	else
		error = ioMemoryInterfaceTable.AttachReadOnlyMemory(memory, {bytes._array->_data, bytes._array->_count}, DelegateBase());
	UrlObject* memoryUrl = error ? nullptr : ioMemoryInterfaceTable.GetUrl(memory);
	if (!error && !memoryUrl)
		error = kernelErrors._create(KERNELERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr);
	if (!error)
	{
		// Both url and stream end with this block, before the URL, the memory file and the bytes
		// beneath them are released.
		const Url url(memoryUrl);
		const Result<InputStreamInterface*> opened = url.OpenInputStream(OPENSTREAMFLAGS::NONE);
		if (opened._error)
			error = opened._error;
		else
		{
			const InputStreamRef stream(opened._value);
			// The reference that came with the opened stream goes back only once stream holds the
			// object; the other way round it could be gone before it is read.
			ReleaseObjectInterfaceRef(opened._value);
			// The decoder is fixed because the bytes were made as UTF-8 above; the caller's flags
			// pass through unchanged.
			error = ReadProtocolStream(reinterpret_cast<InputStreamObject*>(stream.Get()), flags,
				reinterpret_cast<const StringDecodingObject*>(GetUtf8Decoder()), out);
		}
	}
	if (memoryUrl)
		ReleaseUrlRef(memoryUrl);
	if (memory)
		ReleaseIoMemoryRef(memory);
	// Freed last, since the memory file was attached to these bytes.
	FreeByteArray(bytes._array);
	return error;
}

// Registration ----------------------------------------------------------------------

void FillProtocolReferenceOperations(DataTypeOperations& operations)
{
	// Copies of a protocol reference count the object, and the last one to go calls Free.
	CountObjectReferences<Protocol, &Free>(operations);
	RefuseComparisons(operations);
}

void BuildProtocolType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillProtocolReferenceOperations);
}

// Reference kind 3: protocol objects are counted.
constexpr UInt32 PROTOCOL_INTERFACE_FLAGS = 0x300000;

constinit StaticImplementation<NetworkProtocolJSONInterfaceTable, std::size(networkProtocolJSONInterfaceMethodHashes)> protocolImpl{};
// Carries a placeholder Id until BuildProtocolType gives it the real one.
DataType protocolType{Id("uninitialized")};

// Runs during static initialisation. Each slot is filled before DefineStaticImplementation is
// called, so the table is complete when it is registered.
const bool registered = [] {
	NetworkProtocolJSONInterfaceTable& slots = protocolImpl._slots;
	slots.Free = &Free;
	slots.Alloc = &Alloc;
	slots.WriteToString = &WriteToString;
	slots.ReadFromStream = &ReadFromStream;
	slots.ReadFromString = &ReadFromString;
	DefineStaticImplementation(protocolImpl,
		{"tarvo.NetworkProtocolJSONInterface#1", "tarvo.NetworkProtocolJSONInterface", "NetworkProtocolJSONImpl", PROTOCOL_INTERFACE_FLAGS,
			&BuildProtocolType, &protocolType, nullptr, nullptr},
		networkProtocolJSONInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

// Declared after the table and the type, so it is destroyed before them and can still use both.
struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// While memory is still started, nothing is released here.
		if (IsMemoryStarted())
			return;
		ReleaseEntityId(&protocolImpl._record);
		protocolType.ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

} // namespace tarvo
