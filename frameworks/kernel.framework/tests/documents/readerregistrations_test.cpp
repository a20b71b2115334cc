// What the units of the document readers, the JSON text protocol and the
// character readers and writers register, walked in each unit's own order
// after static initialisation; and the reader factories as the started
// object model has them.
#include <string>
#include <vector>

#include "binaryreaderfixture.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/errors/errorring.h"
#include "implementation/kernelmodule.h"
#include "objectmodel/kernelunit.h"
#include "tarvo/classdefinition.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/methodhash.h"

namespace tarvo::documenttest::registrationtest
{
namespace
{

using testing::FindKernelUnit;

// Each definition of the unit as "kind id". These units define each class
// right after its component, under the component's id; a class adds its
// component and superclasses: "class id (component; first, next)".
std::vector<std::string> DefinitionsOf(const char* unitName)
{
	std::vector<std::string> texts;
	const TranslationUnitEntity* unit = FindKernelUnit(unitName);
	EXPECT_NE(unit, nullptr) << unitName;
	const EntityBase* previous = nullptr;
	for (const EntityBase* entity = unit ? unit->_definitionsHead : nullptr; entity; previous = entity, entity = entity->_next)
	{
		const std::string id = entity->_id.GetCString();
		if (entity->_kind == EntityBase::KIND::COMPONENT)
			texts.push_back("component " + id);
		else if (entity->_kind == EntityBase::KIND::INTERFACE)
			texts.push_back("interface " + id);
		else if (entity->_kind != EntityBase::KIND::OBJECT)
			texts.push_back("other " + id);
		else if (previous && previous->_kind == EntityBase::KIND::COMPONENT && previous->_id.GetCString() == id)
		{
			const auto* cls = static_cast<const ClassDefinition*>(entity);
			std::string text = "class " + id + " (" + cls->_component->_id.GetCString() + ";";
			for (const ObjectDeclaration* super : {cls->_superClass, cls->_nextSuperClass})
				if (super)
					text += std::string(" ") + super->_id.GetCString();
			texts.push_back(text + ")");
		}
		else
			texts.push_back("object " + id);
	}
	return texts;
}

TEST(ReaderRegistrations, EachUnitRegistersItsEntitiesInOrder)
{
	const std::string binary = "tarvo.DataFormatReaderBinaryClass";
	const std::string xml = "tarvo.DataFormatReaderXmlClass";
	const std::string json = "tarvo.DataFormatReaderJsonClass";
	const std::string supers = "; tarvo.DataDictionaryObjectClass tarvo.DataSerializeReaderClass)";
	EXPECT_EQ(DefinitionsOf("datareader_binary_impl"), (std::vector<std::string>{"component " + binary,
														   "class " + binary + " (" + binary + supers, "object tarvo.DataFormatReaderFactories:binary"}));
	EXPECT_EQ(DefinitionsOf("datareader_json_impl"),
		(std::vector<std::string>{"component " + xml, "class " + xml + " (" + xml + supers, "object tarvo.DataFormatReaderFactories:xml",
			"component " + json, "class " + json + " (" + json + supers, "object tarvo.DataFormatReaderFactories:json"}));
	EXPECT_EQ(DefinitionsOf("parser_json_impl"), (std::vector<std::string>{"interface tarvo.NetworkProtocolJSONInterface#1"}));

	const std::string streamReader = "net.tarvo.dataformatreader.unichar.stream.DataFormatReaderUniCharImpl";
	const std::string streamWriter = "net.tarvo.dataformatwriter.unichar.stream.DataFormatWriterUniCharImpl";
	const std::string stringReader = "net.tarvo.dataformatreader.unichar.string.DataFormatReaderUniCharStringImpl";
	const std::string stringWriter = "net.tarvo.dataformatwriter.unichar.string.DataFormatWriterUniCharStringImpl";
	const std::string dictionary = "; tarvo.DataDictionaryObjectClass)";
	EXPECT_EQ(DefinitionsOf("dataformat_basictypes_impl"),
		(std::vector<std::string>{"component " + streamReader, "class " + streamReader + " (" + streamReader + dictionary,
			"object tarvo.DataFormatBaseReader.FromStream", "object tarvo.DataFormatBaseReader.FromUrl", "component " + streamWriter,
			"class " + streamWriter + " (" + streamWriter + dictionary, "object tarvo.DataFormatBaseWriter.ToStream",
			"object tarvo.DataFormatBaseWriter.ToUrl", "component " + stringReader, "class " + stringReader + " (" + stringReader + dictionary,
			"object tarvo.DataFormatBaseReader.FromString", "component " + stringWriter, "class " + stringWriter + " (" + stringWriter + dictionary,
			"object tarvo.DataFormatBaseWriter.ToString"}));
}

// The protocol's five slots, in the order its clients call them:
// Free, Alloc, WriteToString, ReadFromStream, ReadFromString.
TEST(ReaderRegistrations, TheJsonProtocolHasItsFiveSlotsInOrder)
{
	const TranslationUnitEntity* unit = FindKernelUnit("parser_json_impl");
	ASSERT_NE(unit, nullptr);
	ASSERT_NE(unit->_definitionsHead, nullptr);
	const auto* record = static_cast<const InterfaceImplementation*>(unit->_definitionsHead);
	EXPECT_STREQ(record->_configurationKey, "tarvo.NetworkProtocolJSONInterface");
	EXPECT_STREQ(record->_implementationName, "NetworkProtocolJSONImpl");
	ASSERT_EQ(record->_slotCount, 5);
	constexpr const char* ID = "tarvo.NetworkProtocolJSONInterface#1";
	const UInt expected[] = {
		HashMethod(ID, "Free", "void(NetworkProtocolJSONObject*)"),
		HashMethod(ID, "Alloc", "NetworkProtocolJSONObject*(const SourceLocation*)"),
		HashMethod(ID, "WriteToString", "ErrorMarker(NetworkProtocolJSONObject*, const DataDictionaryRecord*, String*&, Bool)"),
		HashMethod(ID, "ReadFromStream",
			"ErrorMarker(NetworkProtocolJSONObject*, InputStreamObject*, Int32, const StringDecodingObject*, DataDictionaryRecord*)"),
		HashMethod(ID, "ReadFromString", "ErrorMarker(NetworkProtocolJSONObject*, const String*, Int32, DataDictionaryRecord*)"),
	};
	for (Int slot = 0; slot < 5; ++slot)
	{
		EXPECT_EQ(record->_methodHashes[slot], expected[slot]) << slot;
		EXPECT_NE(record->_functions[slot], nullptr) << slot;
	}
	// The standard hooks: a start that makes no default object, a stop with nothing to do.
	EXPECT_EQ(record->_start, nullptr);
	EXPECT_EQ(record->_stop, nullptr);
}

class ReaderFactoryTest : public BinaryReaderFixture
{
protected:
	static std::string ClassOf(const void* object) { return object ? classInterfaceTable.GetId(GetMTable(object)->_class).GetCString() : "<none>"; }
};

struct ReaderFormat
{
	ObjectDeclaration* _factory;
	const char* _class;
};

TEST_F(ReaderFactoryTest, EachFactoryMakesReadersOfItsOwnClass)
{
	const ReaderFormat formats[] = {
		{&binaryReaderFactory, "tarvo.DataFormatReaderBinaryClass"},
		{&jsonReaderFactory, "tarvo.DataFormatReaderJsonClass"},
		{&xmlReaderFactory, "tarvo.DataFormatReaderXmlClass"},
	};
	EXPECT_NE(jsonReaderFactory.GetObject(), xmlReaderFactory.GetObject());
	const DataType* keyType = GetDeclaredType(internedIdDataType);
	InternedId key;
	ASSERT_EQ(key.Init(Id("test.documents.registration.key")), nullptr);
	for (const ReaderFormat& format : formats)
	{
		SCOPED_TRACE(format._class);
		void* reader = MakeReaderOn(MakeInputStream(NewInput("")), nullptr, *format._factory);
		ASSERT_NE(reader, nullptr);
		EXPECT_EQ(ClassOf(reader), format._class);
		// A dictionary object: a value stored under a key comes back.
		Data keyData;
		Data value;
		ASSERT_EQ(keyData.Set(keyType, &key), nullptr);
		ASSERT_EQ(value.Set(keyType, &key), nullptr);
		EXPECT_EQ((CallObjectFunction<DataDictionaryObjectMethods::SetDataMethod, ErrorMarker>(reader, dataDictionaryObjectInterfaceDeclaration,
					  DataDictionaryObjectMethods::SET_DATA, PrivateGetNullReturnError(3), keyData, std::move(value))),
			nullptr);
		Result<Data> found{nullptr, Data()};
		CallObjectFunction<DataDictionaryObjectMethods::GetDataMethod, Result<Data>&>(reader, dataDictionaryObjectInterfaceDeclaration,
			DataDictionaryObjectMethods::GET_DATA, found, found, ConstDataPtr{keyType, &key});
		EXPECT_EQ(found._error, nullptr);
		const auto* stored = static_cast<const InternedId*>(found._value.GetTypedPtr(keyType));
		EXPECT_TRUE(stored && stored->_entry == key._entry);
		// ReadDocument is there: an empty stream holds no document, which it says.
		Int32 root = 0;
		const ErrorMarker read = ReadInto(reader, GetBuiltinDataType(BUILTIN_INT32_INDEX), &root, "x");
		EXPECT_NE(read, nullptr);
		EXPECT_NE(read, PrivateGetNullReturnError(3));
	}
}

// Without a stream every reader's initialisation fails: the factory gives
// that error, and the object it made is gone again. The thread keeps its
// last errors in a ring; once the ring holds only these failures' errors,
// each new one replaces one of the same size.
TEST_F(ReaderFactoryTest, AFailedInitialisationLeavesNoReaderBehind)
{
	for (ObjectDeclaration* factory : {&binaryReaderFactory, &jsonReaderFactory, &xmlReaderFactory})
	{
		SCOPED_TRACE(factory->_id.GetCString());
		ErrorMarker error = nullptr;
		for (Int i = 0; i <= ErrorRing::CAPACITY; ++i)
			EXPECT_EQ(MakeReaderOn(InputStreamRef(), &error, *factory), nullptr);
		const Int live = _allocator.GetLiveBlockCount();
		const Int allocations = _allocator.GetAllocationCount();
		for (Int i = 0; i < 3; ++i)
		{
			EXPECT_EQ(MakeReaderOn(InputStreamRef(), &error, *factory), nullptr);
			EXPECT_NE(error, nullptr);
		}
		EXPECT_GT(_allocator.GetAllocationCount(), allocations) << "objects were made";
		EXPECT_EQ(_allocator.GetLiveBlockCount(), live);
	}
}

} // namespace
} // namespace tarvo::documenttest::registrationtest
