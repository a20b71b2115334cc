// Class transformers: the delegates filed under "tarvo.ClassTransformers" see
// every class being built, in id order; the first error ends the build.
#include "objectmodel/classfixture.h"
#include "datatypetestkit.h"
#include "implementation/objectmodel/extensionpoint.h"

namespace tarvo::classtest
{
namespace
{

// A delegate's bytes, copied as they are.
struct DelegateBytes
{
	// The division rounds down, so copying sizeof(DelegateBytes) bytes out of a DelegateBase
	// cannot read past its end.
	UInt _words[sizeof(DelegateBase) / sizeof(UInt)];
};

// One "name:class id" entry per call, in call order. It is global because Transform is a plain
// function.
std::vector<std::string> seen;
std::string failing;

// The call is recorded before the refusal is decided, so a transformer that fails still shows up
// in seen.
ErrorMarker Transform(const DelegateBase* self, ClassImpl* cls)
{
	const std::string name = static_cast<const char*>(self->_payload[1]);
	seen.push_back(name + ":" + cls->_id.GetCString());
	return name == failing ? RecordError(KERNELERROR::UNKNOWN, nullptr, "refused") : nullptr;
}

class ClassTransformersTest : public ClassFixture
{
protected:
	ClassTransformersTest()
	{
		datatypetest::MakeTypedRecord<DelegateBytes>(_delegateType, "test.Transformer", VALUEKIND::DELEGATE);
		datatypetest::MakeTypedRecord<Int>(_intType, "test.Int");
		// EXPECT is used because the ASSERT macros return from the function, which a constructor
		// does not allow.
		EXPECT_EQ(InitExtensionPointRegistry(), nullptr);
		seen.clear();
		failing.clear();
	}
	// The registry is freed in the destructor body, before the members are destroyed, so the data
	// types of its values are still alive at that point.
	~ClassTransformersTest() override { FreeExtensionPointRegistry(); }

	void Add(const char* id, const char* name)
	{
		DelegateBase delegate;
		// Payload 0 holds the function to call and payload 1 the name Transform reads back. Only
		// the pointer to the name is stored, so it must outlive the registry entry; the tests pass
		// literals.
		delegate._payload[0] = reinterpret_cast<void*>(&Transform);
		delegate._payload[1] = const_cast<char*>(name);
		DelegateBytes bytes;
		std::memcpy(bytes._words, static_cast<const void*>(&delegate), sizeof(bytes));
		Data value;
		ASSERT_EQ(value.Set(&_delegateType, &bytes), nullptr);
		ASSERT_EQ(AddExtension(FindExtensionPoint(Id("tarvo.ClassTransformers")), Id(id), value), nullptr);
	}

	DataType _delegateType;
	DataType _intType;
};

TEST_F(ClassTransformersTest, TransformersRunInIdOrderAndTheFirstErrorEndsTheBuild)
{
	// Added as c, a, b but expected as first, second, third: the ids decide the order, not the
	// time of adding.
	Add("c", "third");
	Add("a", "first");
	Add("b", "second");
	// A value that is no delegate is passed over.
	Data number;
	const Int seven = 7;
	ASSERT_EQ(number.Set(&_intType, &seven), nullptr);
	// The id "ab" sorts between "a" and "b", so the number lies in the middle of the run and must
	// not stop the transformers after it.
	ASSERT_EQ(AddExtension(FindExtensionPoint(Id("tarvo.ClassTransformers")), Id("ab"), number), nullptr);

	ClassImpl* cls = NewClass("test.Transformed");
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	EXPECT_EQ(seen, (std::vector<std::string>{"first:test.Transformed", "second:test.Transformed", "third:test.Transformed"}));

	seen.clear();
	// The transformer under "b" now refuses, so "a" and "b" are recorded and "c" is not reached.
	failing = "second";
	ClassImpl* refused = NewClass("test.Refused");
	const ErrorMarker error = ClassImpl::Finalize(refused);
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(Recorded(error)->_message, "refused");
	EXPECT_EQ(seen, (std::vector<std::string>{"first:test.Refused", "second:test.Refused"}));
	// A refused class is left unfinalized, yet the caller still holds its reference and has to
	// release it.
	EXPECT_FALSE(ClassImpl::IsFinalized(refused));
	ReleaseClassRef(refused);
	ReleaseClassRef(cls);
}

} // namespace
} // namespace tarvo::classtest
