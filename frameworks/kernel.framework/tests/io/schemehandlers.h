// The registry "tarvo.IoHandlers" as the kernel fills it, without the object
// model: "file" with its system paths, "relative" and "authority" with the
// handler base class's naming. The Url operations find these handler doubles
// through FindIoHandler, as they find the real ones.
#pragma once

#include <gtest/gtest.h>

#include "datatypedoubles.h"
#include "datatypetestkit.h"
#include "implementation/io/iodefaultnaming.h"
#include "implementation/io/iofilehandler_impl.h"
#include "implementation/io/url_impl.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "interfaceobject.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/registrylookup.h"

namespace tarvo::testing
{

class SchemeHandlerRegistry
{
public:
	SchemeHandlerRegistry() : _savedPoints(extensionPointInterfaceTable)
	{
		datatypetest::MakeTypedRecord<void*>(_handlerValueType, "test.IoHandlerReference", VALUEKIND::BOX_INLINE);
		datatypetest::MakeTypedRecord<UInt>(_otherType, "test.Other", VALUEKIND::BOX_INLINE);
		_referenceType._id = Id("test.IoHandlerInterface");
		_referenceType._flags = VALUEKIND::CONST_QUALIFIED;
		_referenceType._derived[Int(DERIVEDTYPE::STRONG_REFERENCE)] = &_handlerValueType;
		extensionPointInterfaceTable.FindExtensionPoint = &FindExtensionPoint;
		extensionPointInterfaceTable.FindExtension = &FindExtension;
		extensionPointInterfaceTable.FindEntry = &FindEntry;
		EXPECT_EQ(InitExtensionPointRegistry(), nullptr);
		Add(Id("file"), _file.Get());
		Add(Id("relative"), _naming.Get());
		Add(Id("authority"), _naming.Get());
	}

	~SchemeHandlerRegistry()
	{
		FreeExtensionPointRegistry();
		extensionPointInterfaceTable = _savedPoints;
	}

	SchemeHandlerRegistry(const SchemeHandlerRegistry&) = delete;
	SchemeHandlerRegistry& operator=(const SchemeHandlerRegistry&) = delete;

	// Enters the handler (null: a value of another type) under the scheme.
	void Add(const Id& scheme, void* handler)
	{
		Data value;
		UInt other = 0;
		EXPECT_EQ(handler ? value.Set(&_handlerValueType, &handler) : value.Set(&_otherType, &other), nullptr);
		EXPECT_EQ(AddExtension(Registry(), scheme, value), nullptr);
	}

	void Remove(const Id& scheme) { EXPECT_TRUE(RemoveExtension(Registry(), scheme)); }

	static ExtensionPoint* Registry() { return FindExtensionPoint(Id("tarvo.IoHandlers")); }

	// The handler of a scheme without handler of its own: names only.
	void* NamingHandler() { return _naming.Get(); }

private:
	static ErrorMarker SetPlainPath(void*, UrlObject* url, const String* path) { return SetUrlPath(url, path); }

	static Result<String*> GetPlainPath(void*, const UrlObject* url)
	{
		String* path = GetUrlPath(url);
		if (path)
			AddReference(path);
		return {nullptr, path};
	}

	ExtensionPointInterfaceTable _savedPoints;
	DataType _handlerValueType{};
	DataType _otherType{};
	DataType _referenceType{};
	datatypetest::DeclarationBinder _referenceBinding{ioHandlerReferenceType, &_referenceType};
	InterfaceObject _file{ioHandlerInterfaceDeclaration,
		{reinterpret_cast<MethodSlot>(&SetFileSystemPath), reinterpret_cast<MethodSlot>(&GetFileSystemPath),
			reinterpret_cast<MethodSlot>(&AppendNameByDefault), reinterpret_cast<MethodSlot>(&AppendRelativeUrlByDefault),
			reinterpret_cast<MethodSlot>(&RemoveNameByDefault)}};
	InterfaceObject _naming{ioHandlerInterfaceDeclaration,
		{reinterpret_cast<MethodSlot>(&SetPlainPath), reinterpret_cast<MethodSlot>(&GetPlainPath), reinterpret_cast<MethodSlot>(&AppendNameByDefault),
			reinterpret_cast<MethodSlot>(&AppendRelativeUrlByDefault), reinterpret_cast<MethodSlot>(&RemoveNameByDefault)}};
};

} // namespace tarvo::testing
