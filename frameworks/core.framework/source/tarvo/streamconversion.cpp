/*
 * Reaches the operations of conversion objects through the method entries in their class, makes
 * conversions from registered factories and builds the errors of ConvertAll. Each operation looks
 * up its slot on the call, moves the object address by the entry's offset to the implementing
 * component, and answers a missing slot with zero, null, an empty id or an error. Callers come in
 * through a function pointer that first leads to one shared operations table.
 */
#include "tarvo/streamconversion.h"

#include <atomic>

#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/factory.h"
#include "tarvo/formattobuffer.h"
#include "tarvo/objectbase.h"
#include "tarvo/registrylookup.h"
#include "tarvo/stringfrontends.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

using Methods = StreamConversionMethods;

// The slot's entry in the object's class, or null when the class lacks it.
const MethodEntry* FindSlot(const StreamConversion* conversion, Int index)
{
	const UInt8* block = FindInterfaceBlock(conversion, streamConversionInterfaceDeclaration);
	if (!block)
		return nullptr;
	// The entries follow one UInt at the head of the block, so index 6 (CONVERT_IMPL) is the
	// seventh entry behind it.
	const MethodEntry* entry = reinterpret_cast<const MethodEntry*>(block + sizeof(UInt)) + index;
	return entry->_function ? entry : nullptr;
}

void* ComponentOf(const StreamConversion* conversion, const MethodEntry* entry)
{
	return const_cast<char*>(reinterpret_cast<const char*>(conversion)) + entry->_offset;
}

template <Int INDEX>
Int CallSize(const StreamConversion* conversion)
{
	const MethodEntry* entry = FindSlot(conversion, INDEX);
	// ConvertAll skips its multiple-of-block check when the block size is 0, so a missing slot
	// passes that check and fails later in CallConvertImpl.
	return entry ? reinterpret_cast<Methods::GetSizeMethod>(entry->_function)(ComponentOf(conversion, entry)) : 0;
}

const Id& CallGetCounterpart(const StreamConversion* conversion)
{
	// The result is a reference, so the fallback id must outlive the call.
	static const Id none;
	const MethodEntry* entry = FindSlot(conversion, Methods::GET_COUNTERPART);
	return entry ? reinterpret_cast<Methods::GetCounterpartMethod>(entry->_function)(ComponentOf(conversion, entry)) : none;
}

template <Int INDEX>
const DataType* CallGetType(const StreamConversion* conversion)
{
	const MethodEntry* entry = FindSlot(conversion, INDEX);
	return entry ? reinterpret_cast<Methods::GetTypeMethod>(entry->_function)(ComponentOf(conversion, entry)) : nullptr;
}

ConvertResult CallConvertImpl(const StreamConversion* conversion, const void* source, Int count, const ArrayAdapter& destination, Int sizeHint,
	Bool final, Bool& done)
{
	const MethodEntry* entry = conversion ? FindSlot(conversion, Methods::CONVERT_IMPL) : nullptr;
	if (!entry)
		return {PrivateGetNullReturnError(0), 0};
	return reinterpret_cast<Methods::ConvertImplMethod>(entry->_function)(ComponentOf(conversion, entry), source, count, destination, sizeHint,
		final, done);
}

constexpr StreamConversionOperations INTERFACE_OPERATIONS{&CallSize<Methods::GET_BATCH_SIZE>, &CallSize<Methods::GET_BLOCK_SIZE>,
	&CallGetCounterpart, &CallGetType<Methods::GET_SOURCE_TYPE>, &CallGetType<Methods::GET_DESTINATION_TYPE>, &CallConvertImpl};

// The conversion is ignored because the table's functions look up the object's class themselves on
// each call.
const StreamConversionOperations& OperationsThroughInterface(const StreamConversion* /*conversion*/)
{
	return INTERFACE_OPERATIONS;
}

} // namespace

namespace internal
{

// Constant initialisation lets initialisers of other translation units call through this pointer
// already.
constinit StreamConversionOperationsOf streamConversionOperations = &OperationsThroughInterface;

ErrorMarker CreateBlockSizeError(Int count, Int blockSize)
{
	// The fixed text takes 36 characters and two 64-bit numbers at most 20 each: 77 bytes with the
	// terminator.
	char text[96];
	FormatToBuffer(text, Int(sizeof(text)), "source size %lld must be a multiple of %lld.", static_cast<long long>(count),
		static_cast<long long>(blockSize));
	String* message = nullptr;
	AppendTextToString(message, text);
	ErrorInterface* error = nullptr;
	CreateIllegalStateErrorWithMessage(error, TARVO_SOURCE_LOCATION, message);
	// AppendTextToString leaves null when the text cannot be made, so there may be no reference to
	// drop.
	if (message)
		ReleaseStringRef(message);
	return HandOverErrorMove(&error);
}

StreamConversion* GetDeclaredConversion(ObjectDeclaration& declaration)
{
	// One flag per thread covers all declarations: while the decoder is being resolved, a request
	// for a still unresolved encoder gets null too. Conversions already resolved are returned
	// regardless.
	static thread_local Bool resolving = false;
	void* const* slot = static_cast<void* const*>(std::atomic_ref<void*>(declaration._value).load(std::memory_order_acquire));
	if (slot || resolving)
		return slot ? static_cast<StreamConversion*>(*slot) : nullptr;
	resolving = true;
	void* const object = declaration.GetObject();
	resolving = false;
	return static_cast<StreamConversion*>(object);
}

ErrorMarker CreateConversionCopyError()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

ErrorMarker CreateStalledConversionError()
{
	ErrorInterface* error = nullptr;
	CreateUnknownError(error, TARVO_SOURCE_LOCATION);
	return HandOverErrorMove(&error);
}

} // namespace internal

Result<void*> CreateStreamConversion(const Id& id, const DataDictionaryRecord* settings)
{
	FactoryObject* const* factory = FindStreamConversion(id);
	Result<void*> out{nullptr, nullptr};
	return Factory<void*, const DataDictionaryRecord*>::Create(out, factory ? *factory : nullptr, settings);
}

} // namespace tarvo
