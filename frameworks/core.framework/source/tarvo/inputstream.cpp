// The core's stream unit.
#include "tarvo/inputstream.h"

#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/numbertexts.h"
#include "tarvo/objectbase.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

String*& Int64Argument(String*& out, const void* value, const FormatStatement* const* statement)
{
	return Int64ToString(out, *static_cast<const Int*>(value), statement);
}

ErrorMarker ShortReadError(Int read, Int count)
{
	const void* values[] = {&read, &count};
	const ToStringFunction functions[] = {&Int64Argument, &Int64Argument};
	String* message = nullptr;
	TakeBoxedString(message, FormatString("The requested number of bytes could not be read (@ of @).", 2, values, functions));
	ErrorInterface* error = nullptr;
	internal::CreateErrorWithFields(error, ioErrorClass, internal::SetLocationField(TARVO_SOURCE_LOCATION), internal::SetMessageField(message));
	if (message)
		ReleaseStringRef(message);
	if (!error)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	return HandOverErrorMove(&error);
}

// The implementing component's method, or null when the class lacks it.
template <typename FUNCTION>
FUNCTION FindMethod(void* object, const ObjectInterfaceDeclaration& interface, Int index, void*& component)
{
	const UInt8* block = FindInterfaceBlock(object, interface);
	const MethodEntry* entry = block ? &reinterpret_cast<const MethodEntry*>(block + sizeof(UInt))[index] : nullptr;
	if (!entry || !entry->_function)
		return nullptr;
	component = static_cast<char*>(object) + entry->_offset;
	return reinterpret_cast<FUNCTION>(entry->_function);
}

ErrorMarker Missing()
{
	return PrivateGetNullReturnError(3);
}

} // namespace

Result<Int> BaseStreamInterface::GetStreamLength()
{
	void* component = nullptr;
	const auto method = FindMethod<GetStreamLengthMethod>(this, baseStreamInterfaceDeclaration, GET_STREAM_LENGTH, component);
	return method ? method(component) : Result<Int>{Missing(), 0};
}

Result<Int> BaseStreamInterface::GetPosition()
{
	void* component = nullptr;
	const auto method = FindMethod<GetPositionMethod>(this, baseStreamInterfaceDeclaration, GET_POSITION, component);
	return method ? method(component) : Result<Int>{Missing(), 0};
}

ErrorMarker BaseStreamInterface::Close()
{
	void* component = nullptr;
	const auto method = FindMethod<CloseMethod>(this, baseStreamInterfaceDeclaration, CLOSE, component);
	return method ? method(component) : Missing();
}

Bool BaseStreamInterface::SeekSupported()
{
	void* component = nullptr;
	const auto method = FindMethod<SeekSupportedMethod>(this, baseStreamInterfaceDeclaration, SEEK_SUPPORTED, component);
	return method && method(component);
}

ErrorMarker BaseStreamInterface::Seek(Int position)
{
	void* component = nullptr;
	const auto method = FindMethod<SeekMethod>(this, baseStreamInterfaceDeclaration, SEEK, component);
	return method ? method(component, position) : Missing();
}

void BaseStreamInterface::DisableBuffering()
{
	void* component = nullptr;
	if (const auto method = FindMethod<DisableBufferingMethod>(this, baseStreamInterfaceDeclaration, DISABLE_BUFFERING, component))
		method(component);
}

Result<Int> InputStreamInterface::BytesAvailable()
{
	void* component = nullptr;
	const auto method = FindMethod<BytesAvailableMethod>(this, inputStreamInterfaceDeclaration, BYTES_AVAILABLE, component);
	return method ? method(component) : Result<Int>{Missing(), 0};
}

Result<Int> InputStreamInterface::ReadEOS(void* buffer, Int count)
{
	void* component = nullptr;
	const auto method = FindMethod<ReadEOSMethod>(this, inputStreamInterfaceDeclaration, READ_EOS, component);
	return method ? method(component, buffer, count) : Result<Int>{Missing(), 0};
}

ErrorMarker InputStreamInterface::Skip(Int distance)
{
	void* component = nullptr;
	const auto method = FindMethod<SkipMethod>(this, inputStreamInterfaceDeclaration, SKIP, component);
	return method ? method(component, distance) : Missing();
}

ErrorMarker InputStreamInterface::ReadExactly(void* buffer, Int count)
{
	Int read = 0;
	while (read < count)
	{
		const Result<Int> part = ReadEOS(static_cast<char*>(buffer) + read, count - read);
		if (part._error)
			return part._error;
		if (part._value <= 0)
			break;
		read += part._value;
	}
	if (read < count)
		return ShortReadError(read, count);
	return nullptr;
}

} // namespace tarvo
