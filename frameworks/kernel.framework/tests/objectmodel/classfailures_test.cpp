// Every refused step of class building: its error class, message and line,
// and the class as it was before the step.
#include <functional>

#include "objectmodel/classfixture.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::classtest
{
namespace
{

using FLAGS = EntityBase::FLAGS;

// The tests drive ClassImpl into refusals and then compare what is left with what was there
// before. They share the fixture's recorded errors and counting allocator, so each class taken
// from NewClass has to be given back before live blocks are counted.
class ClassFailuresTest : public ClassFixture
{
protected:
	// The ids are held as copied strings, not as pointers into the class, so a snapshot stays
	// valid and comparable after the class has removed a component or moved its records.
	struct Snapshot
	{
		std::vector<std::string> _components;
		Int _interfaces;
		Int _instanceSize;
		Int _classProxies;
		CLASSSTATE _state;

		// Memberwise comparison: a field added to the struct is compared without further work, but
		// Take must then fill it in the same order.
		bool operator==(const Snapshot&) const = default;
	};

	static Snapshot Take(const ClassImpl* cls)
	{
		return {ComponentIds(cls), cls->_interfaces.GetCount(), cls->_instanceSize, cls->_classProxyCount, cls->_state.load()};
	}
};

// Stands in for a component's FILL callback. Finalize turns its false into an OUT_OF_MEMORY error,
// so the callback itself records nothing.
Bool FailingFill(ClassImpl*, ComponentInfo*)
{
	return false;
}

TEST_F(ClassFailuresTest, RefusedStepsLeaveTheClassAsItWas)
{
	ObjectInterfaceDeclaration& unbound = Interface("test.Unbound#1", {"M"});
	// Interface has just laid the declaration out, so the definition must be cleared afterwards.
	// The fixture's destructor puts back the value from before the layout.
	unbound._definition = nullptr;
	ObjectInterfaceDeclaration& outdated = Interface("test.Old#1", {"M"});
	// The declaration was made for one method, 8 + 16 * 1 = 24 bytes. A definition of 40 bytes,
	// the size for two methods, makes the two disagree, and that is what counts as outdated.
	static_cast<VirtualInterfaceDefinition*>(outdated._definition)->_blockSize = 40;

	ComponentDefinition& plain = Component<'P'>(8);
	ComponentDefinition& other = Component<'Q'>(8);
	ComponentDefinition& final = Component<'F'>(8, {}, {}, FLAGS::FINAL);
	// The two proxies differ in size so that each reaches its own refusal: 16 bytes fail the size
	// assertion, while 72 bytes get as far as the check of the flag.
	ComponentDefinition& proxy = Component<'X'>(72, {}, {}, FLAGS::PROXY);
	ComponentDefinition& wrongProxy = Component<'W'>(16, {}, {}, FLAGS::PROXY);
	ComponentDefinition& classProxy = Component<'C'>(0, {}, {}, FLAGS::CLASS_PROXY);
	ComponentDefinition& withUnbound = Component<'U'>(8, {&unbound});
	ComponentDefinition& withOutdated = Component<'O'>(8, {&outdated});
	ComponentDefinition& selfPointer = Component<'S'>(0);
	// Component has no parameter for this offset, so it is set on the finished descriptor. Adding
	// the component still succeeds; the refusal comes when Finalize lays out a component that has
	// no data but a self offset other than 0.
	selfPointer._selfPtrOffset = 8;
	// Two components of 4 bytes with alignment 4 bring the second one to a bad offset: data begins
	// at 8, so the first lies at 8 and the second at 12, and 12 & 7 is 4 instead of 0. The
	// alignment is lowered after Component, which sets 8.
	ComponentDefinition& narrowA = Component<'a'>(4);
	narrowA._alignment = 4;
	ComponentDefinition& narrowB = Component<'b'>(4);
	narrowB._alignment = 4;
	ComponentDefinition& failingFill = Component<'L'>(8);
	failingFill._callbacks[COMPONENTCALLBACK::FILL] = reinterpret_cast<MethodSlot>(&FailingFill);
	// Taken straight from the builder without DefineComponent, so it has no id and is not marked
	// as initialized.
	auto& nameless = _builder.Record<ComponentDefinition>();

	using Action = std::function<ErrorMarker(ClassImpl*)>;
	// The descriptor is captured by reference and the flag by value. This holds because the
	// descriptors belong to the builder and outlive the case table, whereas the flag parameter is
	// gone once the lambda returns.
	auto add = [](const ComponentDescriptor& d, UInt8 flag = 0) {
		return Action([&d, flag](ClassImpl* cls) { return ClassImpl::AddComponentWithFlag(cls, &d, flag)._error; });
	};
	const Action finalize = [](ClassImpl* cls) { return ClassImpl::Finalize(cls); };
	struct Case
	{
		const char* _situation;
		std::vector<const ComponentDescriptor*> _before;
		Bool _finalizedBefore;
		Action _action;
		KERNELERROR _kind;
		const char* _message;
		// The line the implementation passes with its error. It tells apart refusals that share an
		// error class and have an empty message, and it has to be adjusted when the checks move in
		// the implementation's source.
		Int _line;
	};
	const Case cases[] = {
		{"finalised class", {&plain}, true, add(other), KERNELERROR::ILLEGAL_STATE, "Class has already been finalized.", 454},
		{"descriptor without id", {&plain}, false, add(nameless), KERNELERROR::ILLEGAL_ARGUMENT, "Uninitialized component used as argument.",
			456},
		{"after a final component", {&final}, false, add(plain), KERNELERROR::ILLEGAL_STATE, "Can't add component test.P after final component test.F.",
			462},
		{"proxy of the wrong size", {&plain}, false, add(wrongProxy), KERNELERROR::UNEXPECTED,
			"Assertion component._size == SIZEOF(void*) + SIZEOF(reflection::ProxyHandler) failed. ", 498},
		{"interface without definition", {&plain}, false, add(withUnbound), KERNELERROR::ILLEGAL_ARGUMENT,
			"Definition for interfaces test.Unbound#1 not found.", 672},
		{"outdated interface", {&plain}, false, add(withOutdated), KERNELERROR::ILLEGAL_ARGUMENT,
			"Interface test.Old#1 is outdated in module test.module, so the module can't define a component which implements the interface.",
			674},
		{"superclass is null", {&plain}, false, [](ClassImpl* cls) { return ClassImpl::AddSuperClass(cls, nullptr); },
			KERNELERROR::ILLEGAL_ARGUMENT, "Superclass is null", 546},
		{"finalise empty after components", {&plain}, false, [](ClassImpl* cls) { return ClassImpl::FinalizeWithoutComponents(cls); },
			KERNELERROR::ILLEGAL_STATE, "Components have already been added.", 318},
		{"data-less with self offset", {&selfPointer}, false, finalize, KERNELERROR::UNEXPECTED, "Assertion i->_selfPtrOffset == 0 failed. ", 596},
		{"data not 8-aligned", {&narrowA, &narrowB}, false, finalize, KERNELERROR::UNEXPECTED,
			"Assertion (ci->_offset & (SIZEOF(void*)-1)) == 0 failed. ", 618},
		{"proxy with flag after a non-proxy", {&plain}, false, add(proxy, 1), KERNELERROR::ILLEGAL_STATE, "", 503},
		{"ordinary component with flag", {&plain}, false, add(other, 1), KERNELERROR::ILLEGAL_ARGUMENT, "", 510},
		{"class proxy with flag after a non-class-proxy", {&plain}, false, add(classProxy, 1), KERNELERROR::ILLEGAL_STATE, "", 482},
		{"fill returns false", {&failingFill}, false, finalize, KERNELERROR::OUT_OF_MEMORY, "", 609},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c._situation);
		// Each case gets a class of its own, so components or a finalized state from one case
		// cannot influence the next.
		ClassImpl* cls = NewClass("test.Class");
		for (const ComponentDescriptor* d : c._before)
			ASSERT_EQ(ClassImpl::AddComponent(cls, d)._error, nullptr);
		if (c._finalizedBefore)
		{
			ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
		}
		// A failed build keeps the components and its layout work.
		const Bool builds = c._line == 596 || c._line == 618 || c._line == 609;
		const Snapshot before = Take(cls);
		// Clearing comes after the set-up and before the action, so a marker can be found later
		// only if this action recorded it.
		recordedErrors.clear();
		testkit::StdoutCapture capture;
		const ErrorMarker error = c._action(cls);
		const std::string output = capture.Finish();
		ASSERT_NE(error, nullptr);
		const RecordedError* recorded = Recorded(error);
		// A marker that did not come from RecordError is not in the list and gives null; stopping
		// here keeps the checks below from reading through it.
		ASSERT_NE(recorded, nullptr);
		EXPECT_EQ(recorded->_kind, c._kind);
		EXPECT_EQ(recorded->_message, c._message);
		EXPECT_EQ(recorded->_line, c._line);
		if (builds)
		{
			EXPECT_EQ(Take(cls)._components, before._components);
			// The state has to be OPEN again after a failed build. Interface count and instance
			// size are left out of the comparison, since the layout may already have changed them.
			EXPECT_EQ(cls->_state.load(), CLASSSTATE::OPEN);
		}
		else
			EXPECT_TRUE(Take(cls) == before);
		// Comparing two truth values checks both directions: the text must be printed for the null
		// superclass and must be absent in every other case.
		EXPECT_EQ(output.find("Superclass is null") != std::string::npos, c._line == 546) << output;
		ReleaseClassRef(cls);
	}
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(ClassFailuresTest, TheFifteenthClassProxyIsRefused)
{
	// One descriptor serves for all fourteen additions. An ordinary component added twice is
	// answered with -1, but a class proxy gets a new record each time.
	auto& classProxy = _builder.Record<ComponentDefinition>();
	DefineComponent(classProxy, "test.Proxy.ClassProxy", &_unit, FLAGS::CLASS_PROXY);
	Ready(classProxy);
	ClassImpl* cls = NewClass("test.Proxied");
	std::vector<Int32> offsets;
	for (int i = 0; i < 14; ++i)
	{
		const Result<Int> added = ClassImpl::AddComponent(cls, &classProxy);
		ASSERT_EQ(added._error, nullptr);
		// The value of a successful add is the index into _components, which gives access to the
		// new record.
		offsets.push_back(cls->_components[added._value]->_offset);
	}
	// The pseudo-offsets run from 1 to 15 without 8, the offset where real component data begins.
	// Fifteen numbers less one give the limit of 14.
	EXPECT_EQ(offsets, (std::vector<Int32>{1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15}));
	// Each one is filed under (hash + pseudo-offset) mod 389.
	for (const ComponentInfo* component : cls->_components)
		if (component->_descriptor == &classProxy)
		{
			// The pseudo-offset spreads equal descriptors over different buckets. With a table
			// index of 385, for example, offset 3 gives bucket 388 and offset 4 wraps round to
			// bucket 0.
			const Int bucket = (classProxy._interfaceTableIndex + component->_offset) % 389;
			const ComponentInfo* run = cls->_mtable._interfaceTable[bucket];
			// Records of one bucket lie next to each other, and a record without a descriptor ends
			// the run. If the walk stops there, the comparison below fails instead of reading on.
			while (run != component && run->_descriptor)
				++run;
			EXPECT_EQ(run, component);
		}
	const Result<Int> fifteenth = ClassImpl::AddComponent(cls, &classProxy);
	ASSERT_NE(fifteenth._error, nullptr);
	EXPECT_EQ(Recorded(fifteenth._error)->_message, "You can't add more than 14 class proxies to a class.");
	EXPECT_EQ(Recorded(fifteenth._error)->_line, 489);
	// The refused one must not be counted, otherwise the counter would no longer match the
	// records.
	EXPECT_EQ(cls->_classProxyCount, 14);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(ClassFailuresTest, AClassProxyMayFollowAFinalComponentAnOrdinaryOneMayNot)
{
	ComponentDefinition& final = Component<'F'>(8, {}, {}, FLAGS::FINAL);
	ComponentDefinition& plain = Component<'P'>(8);
	auto& classProxy = _builder.Record<ComponentDefinition>();
	DefineComponent(classProxy, "test.F.ClassProxy", &_unit, FLAGS::CLASS_PROXY);
	Ready(classProxy);
	ClassImpl* cls = NewClass("test.Final");
	ASSERT_EQ(ClassImpl::AddComponent(cls, &final)._error, nullptr);
	EXPECT_NE(ClassImpl::AddComponent(cls, &plain)._error, nullptr);
	EXPECT_EQ(ClassImpl::AddComponent(cls, &classProxy)._error, nullptr);
	// ObjectImpl, which was put in ahead of the first component, then F and the class proxy. The
	// refused P has left no record.
	EXPECT_EQ(cls->_components.GetCount(), 3);
	ReleaseClassRef(cls);
}

// The out-of-memory paths: the component that could not be completed is
// taken out again, the class keeps what it had.
TEST_F(ClassFailuresTest, WithoutMemoryAnAddedComponentIsTakenOutAgain)
{
	ObjectInterfaceDeclaration& i = Interface("test.I#1", {"Name"});
	ComponentDefinition& a = Component<'A'>(8, {&i});
	ComponentDefinition& b = Component<'B'>(8);
	ClassImpl* cls = NewClass("test.Starved");
	// ObjectImpl is added by hand so that its own allocations are over before memory is made to
	// fail. Otherwise adding A would bring it in first and the failure would hit there.
	ASSERT_EQ(ClassImpl::AddComponent(cls, &objectImplDescriptor)._error, nullptr);
	struct Case
	{
		const char* _situation;
		const ComponentDescriptor* _component;
		Int _line;
	};
	// After ObjectImpl the record storage has room for one more record, so
	// A's first allocation is its SuperMTable and B's the storage.
	const Case cases[] = {
		{"SuperMTable", &a, 523},
		{"record storage", &b, 1002},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c._situation);
		const Snapshot before = Take(cls);
		const Int live = _memory.GetLiveBlockCount();
		// Just one allocation fails, and StopFailing follows directly, so neither the checks nor
		// the retry are affected.
		_memory.FailNextAllocations(1);
		const Result<Int> added = ClassImpl::AddComponent(cls, c._component);
		_memory.StopFailing();
		ASSERT_NE(added._error, nullptr);
		EXPECT_EQ(Recorded(added._error)->_kind, KERNELERROR::OUT_OF_MEMORY);
		EXPECT_EQ(Recorded(added._error)->_line, c._line);
		EXPECT_TRUE(Take(cls) == before);
		// The snapshot covers the component list but not the lookup table. An entry left there
		// would point to a record that has been taken out.
		EXPECT_EQ(TryFindInterfaceEntry(&cls->_mtable, c._component), nullptr);
		EXPECT_EQ(_memory.GetLiveBlockCount(), live);
		// The retry shows that the class is still usable, and it also prepares the next case.
		ASSERT_EQ(ClassImpl::AddComponent(cls, c._component)._error, nullptr);
	}
	EXPECT_EQ(ComponentIds(cls), (std::vector<std::string>{"net.tarvo.core.impl.Object.ObjectImpl", "test.A", "test.B"}));
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(ClassFailuresTest, WithoutMemoryForItsCallbackASingletonIsNotHandedOut)
{
	ComponentDefinition& a = Component<'A'>(8);
	ClassImpl* cls = NewClass("test.Single", CLASSKIND::SINGLETON);
	ASSERT_EQ(ClassImpl::AddComponent(cls, &a)._error, nullptr);
	ASSERT_EQ(ClassImpl::Finalize(cls), nullptr);
	// Taken after Finalize, so that whatever the class's own build adds to the count is already in
	// it.
	const Int classCount = CountOf(cls);
	_memory.FailNextAllocations(1);
	Result<void*> refused{};
	ClassImpl::Create(refused, cls);
	_memory.StopFailing();
	ASSERT_NE(refused._error, nullptr);
	EXPECT_EQ(Recorded(refused._error)->_kind, KERNELERROR::OUT_OF_MEMORY);
	EXPECT_EQ(Recorded(refused._error)->_line, 728);
	// No reference to the singleton may remain after the refusal, nor an additional one to its
	// class, although the singleton itself stays with the class.
	EXPECT_EQ(CountOf(cls->_singleton), 0);
	EXPECT_EQ(CountOf(cls), classCount);
	Result<void*> object{};
	ClassImpl::Create(object, cls);
	ASSERT_EQ(object._error, nullptr);
	// The next Create hands out the same object the class already holds, so the failed attempt has
	// not used it up.
	EXPECT_EQ(object._value, cls->_singleton);
	ReleaseObjectRef(object._value);
	EXPECT_EQ(CountOf(cls), classCount);
	ReleaseClassRef(cls);
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo::classtest
