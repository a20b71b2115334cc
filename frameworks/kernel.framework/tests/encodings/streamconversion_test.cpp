// The frame of the stream conversions: the interface's slots, the abstract
// base class and its defaults, and conversions found through their registries.
#include "encodings/conversionfixture.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/registrylookup.h"

namespace tarvo::conversiontest
{
namespace
{

using Methods = StreamConversionMethods;

class StreamConversionFrame : public ConversionFixture
{
};

// Slot numbers are positions in this list, so a method added, removed or moved shifts the slots
// after it. ConvertImpl at 6 and the last ConvertToWriter at 14 pin the middle and the end.
TEST_F(StreamConversionFrame, TheInterfaceHasItsFifteenOperationsInSlotOrder)
{
	// Repeated names are overloads with a slot each, so their order cannot be told from the names
	// alone.
	const char* const expected[] = {"GetBatchSize", "GetBlockSize", "GetCounterpart", "GetSourceType", "GetDestinationType",
		"SupportInplaceConversion", "ConvertImpl", "ConvertToStream", "ConvertToStream", "ConvertToReader", "ConvertToReader", "ConvertToStream",
		"ConvertToStream", "ConvertToWriter", "ConvertToWriter"};
	// The id is the first of several strings packed one after another in the same character array,
	// each with its own terminator.
	const char* name = streamConversionInterfaceDeclaration._id.GetCString();
	EXPECT_STREQ(name, "tarvo.StreamConversionInterface#1");
	for (const char* method : expected)
	{
		// Steps over the current string and its terminator to the next name, so the loop must
		// follow the packed order exactly.
		name += strlen(name) + 1;
		EXPECT_STREQ(name, method);
	}
	// The block is 8 bytes plus 16 for each operation, which for 15 operations makes 248.
	EXPECT_EQ(streamConversionInterfaceDeclaration._blockSize, 8 + 16 * Methods::COUNT);
	EXPECT_EQ(Methods::CONVERT_IMPL, 6);
	EXPECT_EQ(Methods::WRITER_FROM_WRITER, 14);
	EXPECT_EQ(stringEncodingInterfaceDeclaration._blockSize, 1) << "the marker interfaces add no operation";
	EXPECT_EQ(stringDecodingInterfaceDeclaration._blockSize, 1);
}

TEST_F(StreamConversionFrame, TheBaseClassIsAbstractOverTheEmptyDictionaryClassWithOneDatalessComponent)
{
	// The lookup is by kind as well as id, and the cast to ClassDefinition relies on the kind
	// being OBJECT.
	auto* definition = static_cast<ClassDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(STREAM_CONVERSION_BASE_CLASS_ID)));
	ASSERT_NE(definition, nullptr);
	ASSERT_NE(definition->_class, nullptr);
	EXPECT_EQ(ClassImpl::GetKind(definition->_class), UInt32(CLASSKIND::ABSTRACT));
	const ValueBlock components = ClassImpl::GetComponents(definition->_class);
	// Fatal, since entries 1 and 2 are read below. The class's own component comes last, after
	// that of the class it extends, and adds no instance data.
	ASSERT_EQ(components._count, 3);
	const auto* infos = static_cast<const ComponentInfo* const*>(components._first);
	EXPECT_STREQ(infos[1]->_descriptor->GetId().GetCString(), "tarvo.DataDictionaryObjectEmptyClass");
	EXPECT_STREQ(infos[2]->_descriptor->GetId().GetCString(), STREAM_CONVERSION_BASE_CLASS_ID);
	EXPECT_EQ(infos[2]->_descriptor->_size, 0);
	EXPECT_NE(NewObjectOf(definition->_class)._error, nullptr) << "an abstract class makes no instances";
}

// "test.all" shows the defaults, a batch of 256 and a block of 1, while "test.pairs" has a block
// of 2 and leaves the counterpart to the base class. The refusal of settings is then checked on
// both and on the registered UTF-8 decoder.
TEST_F(StreamConversionFrame, ConversionsInheritTheBaseDefaultsAndRefuseSettings)
{
	StreamConversion* all = Create("test.all");
	ASSERT_NE(all, nullptr);
	EXPECT_EQ(Operations(all).GetBatchSize(all), 256);
	EXPECT_EQ(Operations(all).GetBlockSize(all), 1);
	// The fallback passed in is true, the opposite of what is expected, so a call that merely
	// handed it back would fail the check.
	EXPECT_FALSE((CallObjectFunction<Methods::SupportInplaceConversionMethod, Bool>(all, streamConversionInterfaceDeclaration,
		Methods::SUPPORT_INPLACE_CONVERSION, Bool(true))));
	StreamConversion* pairs = Create("test.pairs");
	ASSERT_NE(pairs, nullptr);
	EXPECT_EQ(Operations(pairs).GetBlockSize(pairs), 2);
	EXPECT_TRUE(Operations(pairs).GetCounterpart(pairs).IsEmpty()) << "the base class's counterpart";
	for (StreamConversion* conversion : {all, pairs, GetUtf8Decoder()})
	{
		Data key;
		const Int32 one = 1;
		ASSERT_EQ(key.Set(GetDeclaredType(declaredInt32Type), &one), nullptr);
		// Built anew in each round because the call takes it as an rvalue and may leave it
		// emptied.
		Data value;
		ASSERT_EQ(value.Set(GetDeclaredType(declaredInt32Type), &one), nullptr);
		// The fallback here is a null marker, which is no illegal-argument error, so the check
		// passes only if the object itself refused.
		const ErrorMarker error = CallObjectFunction<DataDictionaryObjectMethods::SetDataMethod, ErrorMarker>(conversion,
			dataDictionaryObjectInterfaceDeclaration, DataDictionaryObjectMethods::SET_DATA, ErrorMarker(nullptr), key, static_cast<Data&&>(value));
		EXPECT_TRUE(IsErrorOf(error, illegalArgumentErrorInterfaceDeclaration));
	}
	// Only the two objects made by Create are released; the UTF-8 decoder came from its getter and
	// is left alone.
	ReleaseObjectRef(all);
	ReleaseObjectRef(pairs);
}

// Both objects stay alive until they are compared. If the first were released earlier, the second
// could be given the same address and the check would fail for no reason.
TEST_F(StreamConversionFrame, OrdinaryClassesMakeANewObjectPerRequest)
{
	StreamConversion* first = Create("test.all");
	StreamConversion* second = Create("test.all");
	EXPECT_NE(first, second);
	ReleaseObjectRef(first);
	ReleaseObjectRef(second);
}

// One encoding can be reached in three ways: by creating it from its id, through the getter of its
// declaration, and as a value in the string registry. All three must lead to the same pointer, so
// comparing pointers is enough to recognize an encoding.
TEST_F(StreamConversionFrame, StringEncodingsAreOneObjectInBothRegistries)
{
	struct Case
	{
		const char* id;
		const char* registry;
		StreamConversion* declared;
		const ObjectInterfaceDeclaration* marker;
	};
	for (const Case& c : {Case{"string.utf8.enc", "tarvo.StringEncodings", GetUtf8Encoder(), &stringEncodingInterfaceDeclaration},
			 Case{"string.utf8.dec", "tarvo.StringDecodings", GetUtf8Decoder(), &stringDecodingInterfaceDeclaration}})
	{
		SCOPED_TRACE(c.id);
		StreamConversion* first = Create(c.id);
		StreamConversion* second = Create(c.id);
		ASSERT_NE(first, nullptr);
		EXPECT_EQ(first, second);
		EXPECT_EQ(first, c.declared);
		// The marker has no operations; having its block is what tells an encoding from a
		// decoding.
		EXPECT_NE(FindInterfaceBlock(first, *c.marker), nullptr);
		ExtensionPoint* point = FindExtensionPoint(Id(c.registry));
		ASSERT_NE(point, nullptr);
		const Data* value = FindExtension(point, Id(c.id));
		ASSERT_NE(value, nullptr);
		// The registry value holds a pointer to the object, so the typed pointer is the address of
		// that pointer and has to be dereferenced once before the comparison.
		EXPECT_EQ(*static_cast<void* const*>(value->GetTypedPtr(value->GetType())), first);
		// Each Create is paired with one release, even though both calls returned the same object.
		ReleaseObjectRef(first);
		ReleaseObjectRef(second);
	}
}

// The two lookups report a missing id differently: finding gives a plain nullptr, while creating
// gives an error beside the null value. Callers of the first must test the pointer themselves.
TEST_F(StreamConversionFrame, AnIdWithoutEntryGivesTheMissingFactoryError)
{
	EXPECT_EQ(FindStreamConversion(Id("no.such.conversion")), nullptr);
	const Result<void*> made = CreateStreamConversion(Id("no.such.conversion"), nullptr);
	EXPECT_EQ(made._value, nullptr);
	EXPECT_TRUE(IsErrorOf(made._error, nullptrErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(made._error), "Factory is nullptr.");
}

// Counterparts are given as ids, not as objects, so a caller looks the other one up when needed.
// The element types mirror each other: the encoder goes from UInt32 to UChar and the decoder back.
TEST_F(StreamConversionFrame, TheUtf8PairNamesEachOtherAndItsElementTypes)
{
	StreamConversion* encoder = GetUtf8Encoder();
	StreamConversion* decoder = GetUtf8Decoder();
	ASSERT_NE(encoder, nullptr);
	ASSERT_NE(decoder, nullptr);
	EXPECT_EQ(Operations(encoder).GetCounterpart(encoder), Id("string.utf8.dec"));
	EXPECT_EQ(Operations(decoder).GetCounterpart(decoder), Id("string.utf8.enc"));
	EXPECT_EQ(Operations(encoder).GetSourceType(encoder), GetDeclaredType(uint32DataType));
	EXPECT_EQ(Operations(encoder).GetDestinationType(encoder), GetDeclaredType(ucharDataType));
	EXPECT_EQ(Operations(decoder).GetSourceType(decoder), GetDeclaredType(ucharDataType));
	EXPECT_EQ(Operations(decoder).GetDestinationType(decoder), GetDeclaredType(uint32DataType));
	EXPECT_STREQ(ClassImpl::GetId(ClassImpl::Of(encoder)).GetCString(), "net.tarvo.string.encoding.utf8.StringEncoderUtf8Impl");
	EXPECT_STREQ(ClassImpl::GetId(ClassImpl::Of(decoder)).GetCString(), "net.tarvo.string.encoding.utf8.StringDecoderUtf8Impl");
	EXPECT_EQ(ClassImpl::GetKind(ClassImpl::Of(decoder)), UInt32(CLASSKIND::SINGLETON));
}

} // namespace
} // namespace tarvo::conversiontest
