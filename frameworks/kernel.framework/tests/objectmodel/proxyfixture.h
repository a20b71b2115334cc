// Set-up of the proxy tests: class records as in the class tests, a started
// reflection registry, and test interfaces that a fixture module publishes
// with their proxy components. A proxy method logs its interface through the
// handler that the object's proxy data holds; the handlers' manager counts
// its operations and logs which handler it destroys.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "implementation/objectmodel/reflectionproxy.h"
#include "implementation/objectmodel/reflectionregistry.h"
#include "objectmodel/classfixture.h"

namespace tarvo::proxytest
{

using Log = std::vector<std::string>;

// Method 0 of every test interface.
using CallMethod = Int (*)(void* self, Int argument);

struct HandlerCounts
{
	Int _moves = 0;
	Int _destroys = 0;
	// The tags (second payload word) of the destroyed handlers.
	std::vector<UInt> _destroyed;
};

inline HandlerCounts handlerCounts;

inline UInt CountingManager(DelegateBase* self, DelegateBase*, Int operation)
{
	if (operation == DelegateBase::OPERATION::MOVE)
		++handlerCounts._moves;
	if (operation == DelegateBase::OPERATION::DESTROY)
	{
		++handlerCounts._destroys;
		handlerCounts._destroyed.push_back(reinterpret_cast<UInt>(self->_payload[1]));
	}
	return 1;
}

// A handler that logs into the log; the tag tells it apart.
inline reflection::ProxyHandler LoggingHandler(Log* log, UInt tag)
{
	reflection::ProxyHandler handler;
	handler._payload[0] = log;
	handler._payload[1] = reinterpret_cast<void*>(tag);
	handler._manager = &CountingManager;
	return handler;
}

// The proxy method of the interface named NAME: logs NAME through the handler.
template <char NAME>
Int ProxyCall(void* self, Int argument)
{
	auto* data = static_cast<reflection::ProxyComponentData*>(self);
	if (auto* log = static_cast<Log*>(data->_handler._payload[0]))
		log->push_back(std::string(1, NAME) + std::to_string(argument));
	return argument + 1;
}

inline void ConstructProxyData(void* data)
{
	new (data) reflection::ProxyComponentData{};
}

inline void DestructProxyData(void* data)
{
	static_cast<reflection::ProxyComponentData*>(data)->~ProxyComponentData();
}

class ProxyFixture : public classtest::ClassFixture
{
protected:
	ProxyFixture()
	{
		handlerCounts = {};
		published.clear();
		EXPECT_TRUE(InitReflection());
	}
	~ProxyFixture() override { FreeReflection(); }

	// An interface "test.NAME#1" with one method, based on the given ones (none: the object interface).
	template <char NAME>
	ObjectInterfaceDeclaration& ProxiedInterface(std::vector<const ObjectInterfaceDeclaration*> bases = {})
	{
		if (bases.empty())
			return Interface(std::string("test.") + NAME + "#1", {"Call"});
		const char* text = _builder.Keep(std::string("test.") + NAME + "#1" + '\0' + "Call");
		bases.push_back(nullptr);
		_baseLists.push_back(std::move(bases));
		auto& declaration = _builder.Record<ObjectInterfaceDeclaration>();
		DeclareObjectInterfaceWithBases(&declaration, text, 24, _baseLists.back().data(), &_unit, 0);
		LayOut(declaration, 1);
		return declaration;
	}

	// The proxy component of the interface: its data and its method.
	template <char NAME>
	ComponentDefinition& ProxyComponent(const ObjectInterfaceDeclaration& interface)
	{
		static const MethodSlot methods[] = {reinterpret_cast<MethodSlot>(&ProxyCall<NAME>)};
		ComponentDefinition& component = Component<NAME>(72, {&interface}, {{&interface, methods, 1}}, EntityBase::FLAGS::PROXY);
		component._callbacks[COMPONENTCALLBACK::CONSTRUCT] = reinterpret_cast<MethodSlot>(&ConstructProxyData);
		component._callbacks[COMPONENTCALLBACK::DESTRUCT] = reinterpret_cast<MethodSlot>(&DestructProxyData);
		return component;
	}

	// The class-proxy component linked to the proxy component.
	template <char NAME>
	ComponentDefinition& ClassProxyComponent(ComponentDefinition& proxy)
	{
		ComponentDefinition& component = Component<NAME>(0, {}, {}, EntityBase::FLAGS::CLASS_PROXY);
		proxy._classProxy = &component;
		return component;
	}

	// The test module publishes the interface in "test" with its proxy
	// component (null: none).
	void Publish(const ObjectInterfaceDeclaration& interface, const ComponentDescriptor* proxy)
	{
		const std::string id = interface.GetId().GetCString();
		const std::string name = id.substr(5, id.find('#') - 5);
		published[name] = &interface;
		auto& registration = _builder.Record<ReflectionClassRegistration>();
		registration = {"test", _builder.Keep(name), proxy, &DescribeInterface, nullptr};
		_module._reflectionClasses = &registration;
		ASSERT_EQ(RegisterModuleReflection(&_module), nullptr);
		_module._reflectionClasses = nullptr;
	}

	static ValueBlock List(const std::vector<const ObjectInterfaceDeclaration*>& interfaces)
	{
		return {interfaces.data(), Int(interfaces.size())};
	}

	// The interfaces published, by class name.
	static inline std::map<std::string, const ObjectInterfaceDeclaration*> published;

private:
	static ErrorMarker DescribeInterface(ReflectionMember* record, AddClassDescriptionFunction add)
	{
		const ObjectInterfaceDeclaration* interface = published.at(record->_name.GetCString());
		return add(record, interface->GetId().GetCString(), interface, nullptr, 0);
	}

	std::deque<std::vector<const ObjectInterfaceDeclaration*>> _baseLists;
};

} // namespace tarvo::proxytest
