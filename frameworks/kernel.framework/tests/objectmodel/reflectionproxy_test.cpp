// Proxy classes and objects: interface calls reach the installed handler,
// the cache makes one class per interface set, failures leave classes and
// handlers as they were, and handlers are moved in and destroyed once.
#include "objectmodel/proxyfixture.h"
#include <functional>

namespace tarvo::proxytest
{
namespace
{

using classtest::Recorded;
using FLAGS = EntityBase::FLAGS;

class ProxyTest : public ProxyFixture
{
protected:
	// I, and J based on I, published with their proxy components.
	ObjectInterfaceDeclaration& _i = ProxiedInterface<'I'>();
	// Members are initialized in the order of declaration, so _i has to stay above _j, whose base
	// list takes its address, and both above the components built from them.
	ObjectInterfaceDeclaration& _j = ProxiedInterface<'J'>({&_i});
	ComponentDefinition& _proxyI = ProxyComponent<'I'>(_i);
	ComponentDefinition& _proxyJ = ProxyComponent<'J'>(_j);

	void SetUp() override
	{
		Publish(_i, &_proxyI);
		Publish(_j, &_proxyJ);
	}

	// Unwraps a result. The expectation isn't fatal, so the value comes back even after an error;
	// the caller holds a class reference and has to release it.
	static ClassImpl* Take(const Result<ClassImpl*>& result)
	{
		EXPECT_EQ(result._error, nullptr);
		return result._value;
	}

	// Finds the handler through the component's offset within the object. The index isn't checked
	// and must name a proxy component, since the data there is read as ProxyComponentData.
	static reflection::ProxyHandler& ObjectHandler(void* object, Int index)
	{
		const ComponentInfo* component = ClassImpl::Of(object)->_components[index];
		return reinterpret_cast<reflection::ProxyComponentData*>(static_cast<char*>(object) + component->_offset)->_handler;
	}
};

TEST_F(ProxyTest, AProxyObjectsInterfaceCallsReachTheInstalledHandler)
{
	ClassImpl* cls = Take(GetProxyClass(List({&_j})));
	ASSERT_NE(cls, nullptr);
	EXPECT_STREQ(cls->_id.GetCString(), "ProxyClass$0");
	// The set holds J's base I too, sorted by id; both share one handler.
	EXPECT_EQ(ComponentIds(cls), (std::vector<std::string>{"net.tarvo.core.impl.Object.ObjectImpl", "test.I", "test.J"}));
	Log log;
	const Result<void*> object = CreateProxyObject(cls, LoggingHandler(&log, 1));
	ASSERT_EQ(object._error, nullptr);
	// ProxyCall returns its argument plus one and logs the interface's letter with the argument,
	// so 10 gives 11 and "I10".
	EXPECT_EQ(CallObjectFunction<CallMethod>(object._value, _i, 0, Int(-1), Int(10)), 11);
	EXPECT_EQ(CallObjectFunction<CallMethod>(object._value, _j, 0, Int(-1), Int(20)), 21);
	EXPECT_EQ(log, (Log{"I10", "J20"}));
	// One move serves both interfaces, because the handler lies in data that the two components
	// share.
	EXPECT_EQ(handlerCounts._moves, 1);
	ReleaseObjectRef(object._value);
	// The tag appears once although two components lead to the handler; destructing the shared
	// data for each of them would list it twice.
	EXPECT_EQ(handlerCounts._destroyed, (std::vector<UInt>{1}));
	ReleaseClassRef(cls);
}

TEST_F(ProxyTest, TheCacheGivesOneClassPerInterfaceSetAndNumbersOnlyTheClassesItMakes)
{
	// Nothing to add: the build fails and uses up no number.
	const Result<ClassImpl*> none = GetProxyClass(List({}));
	ASSERT_NE(none._error, nullptr);
	EXPECT_EQ(Recorded(none._error)->_kind, KERNELERROR::UNEXPECTED);
	EXPECT_EQ(Recorded(none._error)->_message, "Assertion index == 1 failed. ");

	ClassImpl* first = Take(GetProxyClass(List({&_j})));
	// Taken after the first build, so that the difference below covers the three lookups and not
	// the making of the class.
	const Int allocations = _memory.GetAllocationCount();
	for (const auto& same : {std::vector<const ObjectInterfaceDeclaration*>{&_j, &_i}, {&_i, &_j}, {&_j}})
	{
		ClassImpl* again = Take(GetProxyClass(List(same)));
		EXPECT_EQ(again, first);
		ReleaseClassRef(again);
	}
	// Found again, nothing built: only the sets were collected.
	EXPECT_LT(_memory.GetAllocationCount() - allocations, 6);
	ClassImpl* second = Take(GetProxyClass(List({&_i})));
	EXPECT_NE(second, first);
	EXPECT_STREQ(first->_id.GetCString(), "ProxyClass$0");
	// Number 1, not 4 or 5: neither the failed empty request nor the three lookups that found the
	// first class used up a number.
	EXPECT_STREQ(second->_id.GetCString(), "ProxyClass$1");
	EXPECT_EQ(ComponentIds(second), (std::vector<std::string>{"net.tarvo.core.impl.Object.ObjectImpl", "test.I"}));
	ReleaseClassRef(first);
	ReleaseClassRef(second);
	// The cache's references go with the registry.
	FreeReflection();
	// Holds only if the test has released each reference it got from GetProxyClass, including
	// those from the loop, before the registry lets go of its own.
	EXPECT_EQ(_memory.GetLiveBlockCount(), 0);
}

TEST_F(ProxyTest, CreateProxyClassAddsComponentsThatShareTheFirstOnesData)
{
	// An ordinary component with data of its own comes first, so the proxies don't start right
	// behind the object component.
	ComponentDefinition& plain = Component<'P'>(8);
	ClassImpl* cls = NewClass("test.Proxied");
	ASSERT_EQ(ClassImpl::AddComponent(cls, &plain)._error, nullptr);
	// Without bases the list is taken in its order.
	const Result<Int> added = CreateProxyClass(cls, false, List({&_j, &_i}), false);
	ASSERT_EQ(added._error, nullptr);
	EXPECT_EQ(added._value, 2);
	EXPECT_EQ(ComponentIds(cls), (std::vector<std::string>{"net.tarvo.core.impl.Object.ObjectImpl", "test.P", "test.J", "test.I"}));
	// I, added second, has no data of its own: its offset is that of J, so a handler set through
	// either index lands in the same slot.
	EXPECT_EQ(cls->_components[3]->_offset, cls->_components[2]->_offset);
	EXPECT_EQ(cls->_components[3]->_sharesData, 1);
	ReleaseClassRef(cls);
}

TEST_F(ProxyTest, ClassProxiesShareOneClassLevelHandler)
{
	// The links have to exist before CreateProxyClass runs with class proxies asked for; without
	// one the request is refused, as the "missing class proxy" case below shows.
	ClassProxyComponent<'C'>(_proxyI);
	ClassProxyComponent<'D'>(_proxyJ);
	ClassImpl* cls = NewClass("test.WithClassProxies");
	const Result<Int> added = CreateProxyClass(cls, true, List({&_j}), true);
	ASSERT_EQ(added._error, nullptr);
	EXPECT_EQ(ComponentIds(cls), (std::vector<std::string>{"net.tarvo.core.impl.Object.ObjectImpl", "test.C", "test.D"}));
	const Int index = added._value;
	Log log;
	ASSERT_EQ(SetClassProxyHandler(cls, index, LoggingHandler(&log, 7)), nullptr);
	const auto* handler = static_cast<const reflection::ProxyHandler*>(cls->_components[index]->_proxyHandler);
	EXPECT_EQ(handler->_payload[0], &log);
	// The handler is set through the first index only, yet the next component points to the very
	// same one. Releasing the class must therefore destroy it once, not once per component.
	EXPECT_EQ(cls->_components[index + 1]->_proxyHandler, handler);
	ReleaseClassRef(cls);
	EXPECT_EQ(handlerCounts._destroyed, (std::vector<UInt>{7}));
}

TEST_F(ProxyTest, RefusedRequestsLeaveClassesAndHandlersAsTheyWere)
{
	// K is never published, while L is published without a proxy component; both end in the same
	// message.
	ObjectInterfaceDeclaration& unpublished = ProxiedInterface<'K'>();
	ObjectInterfaceDeclaration& withoutProxy = ProxiedInterface<'L'>();
	Publish(withoutProxy, nullptr);
	ComponentDefinition& plain = Component<'P'>(8);
	ClassImpl* built = Take(GetProxyClass(List({&_i})));
	Log log;
	const Result<void*> object = CreateProxyObject(built, LoggingHandler(&log, 1));
	ASSERT_EQ(object._error, nullptr);

	using Request = std::function<ErrorMarker(ClassImpl* cls, reflection::ProxyHandler& handler)>;
	auto create = [](std::vector<const ObjectInterfaceDeclaration*> list, Bool classProxy) {
		return Request([list, classProxy](ClassImpl* cls, reflection::ProxyHandler&) {
			return CreateProxyClass(cls, classProxy, List(list), false)._error;
		});
	};
	// The object's class has two components, the object component at 0 and I's proxy at 1. Index 2
	// is thus the first one past the end, and 0 is in range but no proxy.
	auto onObject = [&object](Int index) {
		return Request([&object, index](ClassImpl*, reflection::ProxyHandler& handler) {
			return SetObjectProxyHandler(object._value, index, std::move(handler));
		});
	};
	auto onClass = [](Int index) {
		// In the loop's class index 1 is the plain component P. Index -1 turns into a huge number
		// when compared as UInt, so the one range check refuses it too.
		return Request([index](ClassImpl* cls, reflection::ProxyHandler& handler) { return SetClassProxyHandler(cls, index, std::move(handler)); });
	};
	const char* const unsupported = "tarvo.UnsupportedArgumentErrorObject";
	struct Case
	{
		const char* _situation;
		Request _request;
		KERNELERROR _kind;
		std::string _message;
	};
	const Case cases[] = {
		{"interface without registration", create({&unpublished}, false), KERNELERROR::UNSUPPORTED_ARGUMENT,
			"Reflection for interface test.K#1 hasn't been registered."},
		{"registration without proxy component", create({&withoutProxy}, false), KERNELERROR::UNSUPPORTED_ARGUMENT,
			"Reflection for interface test.L#1 hasn't been registered."},
		{"a later interface fails", create({&_i, &unpublished}, false), KERNELERROR::UNSUPPORTED_ARGUMENT,
			"Reflection for interface test.K#1 hasn't been registered."},
		{"missing class proxy", create({&_i}, true), KERNELERROR::UNSUPPORTED_ARGUMENT, "Class proxy for interface test.I#1 hasn't been initialized yet."},
		{"null object",
			[](ClassImpl*, reflection::ProxyHandler& handler) { return SetObjectProxyHandler(nullptr, 1, std::move(handler)); },
			KERNELERROR::ILLEGAL_ARGUMENT, "Illegal argument: Condition object not fulfilled. "},
		{"object index equal to the count", onObject(2), KERNELERROR::ILLEGAL_ARGUMENT,
			"Illegal argument: Condition UInt(componentIndex) < UInt(comps.GetCount()) not fulfilled. "},
		{"object index of no proxy", onObject(0), KERNELERROR::ILLEGAL_ARGUMENT,
			"Illegal argument: Condition component->_descriptor->_super.GetBase().GetFlags() & EntityBase::FLAGS::PROXY not fulfilled. "},
		{"null class", [](ClassImpl*, reflection::ProxyHandler& handler) { return SetClassProxyHandler(nullptr, 1, std::move(handler)); },
			KERNELERROR::ILLEGAL_ARGUMENT, "Illegal argument: Condition cls not fulfilled. "},
		{"class index of no class proxy", onClass(1), KERNELERROR::ILLEGAL_ARGUMENT,
			"Illegal argument: Condition component->_descriptor->_super.GetBase().GetFlags() & EntityBase::FLAGS::CLASS_PROXY not fulfilled. "},
		{"class index past the end", onClass(-1), KERNELERROR::ILLEGAL_ARGUMENT,
			"Illegal argument: Condition UInt(componentIndex) < UInt(comps.GetCount()) not fulfilled. "},
		{"null proxy class",
			[](ClassImpl*, reflection::ProxyHandler& handler) { return CreateProxyObject(nullptr, std::move(handler))._error; },
			KERNELERROR::ILLEGAL_ARGUMENT, "Illegal argument: Condition cls.GetPointer() not fulfilled. "},
	};
	for (const Case& c : cases)
	{
		ClassImpl* cls = NewClass("test.Refusing");
		ASSERT_EQ(ClassImpl::AddComponent(cls, &plain)._error, nullptr);
		// The class already has a proxy when the request arrives, so its components are the object
		// component, P and I, and the comparison below shows that a refusal neither adds nor
		// removes one.
		ASSERT_EQ(CreateProxyClass(cls, false, List({&_i}), false)._error, nullptr);
		const std::vector<std::string> before = ComponentIds(cls);
		Log other;
		reflection::ProxyHandler handler = LoggingHandler(&other, 2);
		const ErrorMarker error = c._request(cls, handler);
		ASSERT_NE(error, nullptr) << c._situation;
		EXPECT_EQ(Recorded(error)->_kind, c._kind) << c._situation;
		EXPECT_EQ(Recorded(error)->_message, c._message) << c._situation;
		EXPECT_EQ(ComponentIds(cls), before) << c._situation;
		// Neither handler was touched.
		EXPECT_EQ(handler._payload[0], &other) << c._situation;
		EXPECT_EQ(ObjectHandler(object._value, 1)._payload[0], &log) << c._situation;
		EXPECT_EQ(handlerCounts._destroys, 0) << c._situation;
		// Without a manager the handler's destructor has nothing to call. Otherwise it would count
		// a destroy at the end of this round, and the next case would no longer find zero.
		handler._manager = nullptr;
		ReleaseClassRef(cls);
	}
	EXPECT_STREQ(GetKernelErrorClass(KERNELERROR::UNSUPPORTED_ARGUMENT).GetId().GetCString(), unsupported);
	ReleaseObjectRef(object._value);
	ReleaseClassRef(built);
}

TEST_F(ProxyTest, ASecondHandlerDestroysTheFirstOnceAndTheInstalledSlotItselfChangesNothing)
{
	ClassImpl* cls = Take(GetProxyClass(List({&_i})));
	Log first;
	Log second;
	const Result<void*> object = CreateProxyObject(cls, LoggingHandler(&first, 1));
	ASSERT_EQ(object._error, nullptr);
	reflection::ProxyHandler replacement = LoggingHandler(&second, 2);
	ASSERT_EQ(SetObjectProxyHandler(object._value, 1, std::move(replacement)), nullptr);
	EXPECT_EQ(handlerCounts._destroyed, (std::vector<UInt>{1}));
	// One move came from creating the object and one from the replacement, whose source is left
	// empty.
	EXPECT_EQ(handlerCounts._moves, 2);
	EXPECT_TRUE(replacement.IsEmpty());
	reflection::ProxyHandler& slot = ObjectHandler(object._value, 1);
	// Source and target are the same handler here. Destroying the target before moving would lose
	// the handler being installed, so the counts have to stay at one destroy and two moves.
	ASSERT_EQ(SetObjectProxyHandler(object._value, 1, std::move(slot)), nullptr);
	EXPECT_EQ(handlerCounts._destroys, 1);
	EXPECT_EQ(handlerCounts._moves, 2);
	// The call proves that the second handler is still usable after being set onto itself: 3 gives
	// 4, logged in the second log only.
	EXPECT_EQ(CallObjectFunction<CallMethod>(object._value, _i, 0, Int(-1), Int(3)), 4);
	EXPECT_EQ(second, (Log{"I3"}));
	EXPECT_TRUE(first.empty());
	ReleaseObjectRef(object._value);
	EXPECT_EQ(handlerCounts._destroyed, (std::vector<UInt>{1, 2}));
	ReleaseClassRef(cls);
}

} // namespace
} // namespace tarvo::proxytest
