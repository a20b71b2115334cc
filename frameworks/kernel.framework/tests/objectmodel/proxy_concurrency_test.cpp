// Threads that ask the proxy-class cache for one new interface set at once
// all get the one class that a single build made.
#include <atomic>

#include "objectmodel/proxyfixture.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::proxytest
{
namespace
{

class ProxyCacheRace : public ProxyFixture
{
};

TEST_F(ProxyCacheRace, ThreadsAskingForOneNewSetGetOneClass)
{
	ObjectInterfaceDeclaration& i = ProxiedInterface<'I'>();
	ObjectInterfaceDeclaration& j = ProxiedInterface<'J'>({&i});
	Publish(i, &ProxyComponent<'I'>(i));
	Publish(j, &ProxyComponent<'J'>(j));
	const std::vector<const ObjectInterfaceDeclaration*> list{&j};
	std::atomic<ClassImpl*> classes[testkit::RACE_THREADS]{};
	std::atomic<int> failures{0};
	testkit::RunTogether([&](int thread) {
		const Result<ClassImpl*> got = GetProxyClass(List(list));
		if (got._error)
			failures.fetch_add(1);
		classes[thread].store(got._value);
	});
	EXPECT_EQ(failures.load(), 0);
	ClassImpl* first = classes[0].load();
	ASSERT_NE(first, nullptr);
	EXPECT_STREQ(first->_id.GetCString(), "ProxyClass$0");
	for (auto& cls : classes)
	{
		EXPECT_EQ(cls.load(), first);
		ReleaseClassRef(cls.load());
	}
	// Built once: the next set is the cache's second entry.
	const Result<ClassImpl*> next = GetProxyClass(List({&i}));
	ASSERT_EQ(next._error, nullptr);
	EXPECT_STREQ(next._value->_id.GetCString(), "ProxyClass$1");
	ReleaseClassRef(next._value);
}

} // namespace
} // namespace tarvo::proxytest
