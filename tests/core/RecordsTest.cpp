/*
 * Checks the request and response records and the table of result codes. Requests come from two
 * factories that fill different fields and leave the rest at defaults. The descriptions of both
 * records must show enough to follow a call while masking personal and secret values, and
 * NVKResultCode picks its code by result and milestone.
 */
#include <gtest/gtest.h>

#include "common/NVKRequest.h"
#include "core/NVKResultCode.h"

TEST(NVKRequest, NewRequestsHaveDefaults) {
    auto r = NVKRequest::requestWithServiceType(7);
    EXPECT_EQ(r->serviceType, 7);
    EXPECT_EQ(r->milestone, 0);
    EXPECT_TRUE(r->isNeedThread);
    EXPECT_TRUE(r->isNeedTimer);
    EXPECT_FALSE(r->isTimout);
    EXPECT_FALSE(r->isCalled);
    EXPECT_TRUE(r->params().empty());
    EXPECT_EQ(r->requestId(), "");

    // This factory sets the two ids and leaves the service type at 0, so a caller has to assign
    // serviceType before the request can be dispatched by type.
    auto s = NVKRequest::requestWithRequestId("rid", "sid");
    EXPECT_EQ(s->serviceType, 0);
    EXPECT_EQ(s->requestId(), "rid");
    EXPECT_EQ(s->sessionId(), "sid");
}

TEST(NVKRequest, DescriptionListsFieldsInOrder) {
    auto r = NVKRequest::requestWithRequestId("rid", "");
    r->serviceType = 8;
    r->milestone = 1;
    r->setParam("timeout", 2.5);
    std::string d = r->description();
    // One long substring pins the order of the fields as well as their format: flags print as 0 or
    // 1, and the parameters form a nested block.
    EXPECT_NE(d.find(",serviceType=8,milestone=1,requestId=rid,sessionId=(null),isTimout=0,isCalled=0,"
                     "isNeedThread=1,isNeedTimer=1,params={\n    timeout = 2.5;\n}"),
              std::string::npos)
        << d;
}

// Masking goes by parameter name: phoneNumber and info are hidden, while timeout stays readable.
// It applies to the printed text and leaves the stored parameters unchanged.
TEST(NVKRequest, DescriptionMasksSecretParameters) {
    auto r = NVKRequest::requestWithServiceType(3);
    r->setParam("phoneNumber", "13912345678");
    r->setParam("info", "ENCIPHERED-INFO");
    r->setParam("timeout", 3);
    std::string d = r->description();
    EXPECT_EQ(d.find("13912345678"), std::string::npos) << d;
    EXPECT_EQ(d.find("ENCIPHERED-INFO"), std::string::npos) << d;
    EXPECT_NE(d.find(std::string("phoneNumber = \"") + kNVKMaskedValue + "\""), std::string::npos) << d;
    EXPECT_NE(d.find("timeout = 3"), std::string::npos) << d;
    EXPECT_EQ(r->param("phoneNumber"), platform::Value("13912345678"));  // the request itself keeps it
}

TEST(NVKResponse, DescriptionNeverShowsAccessCodeOrToken) {
    NVKResponse r;
    r.isSuccess = true;
    r.resultCode = "600000";
    r.accessCode = "AC-secret-123";
    r.token = "TOKEN-secret-456";
    r.number = "138****0000";
    // The same secrets turn up again in the carrier's raw data, one as a whole value and one in
    // the middle of a longer text. Masking the accessCode and token fields alone would therefore
    // still leak them.
    r.carrierResultData = platform::Dictionary{{"accessCode", "AC-secret-123"}, {"data", "x TOKEN-secret-456 y"}};
    std::string d = r.description();
    EXPECT_EQ(d.find("AC-secret-123"), std::string::npos) << d;
    EXPECT_EQ(d.find("TOKEN-secret-456"), std::string::npos) << d;
    EXPECT_NE(d.find(std::string("accessCode=") + kNVKMaskedValue), std::string::npos);
    // Even a number that is already partly starred is replaced as a whole.
    EXPECT_EQ(d.find("138****0000"), std::string::npos) << d;
    EXPECT_NE(d.find(std::string("number=") + kNVKMaskedValue), std::string::npos);
    EXPECT_NE(d.find(",privacyUrl=(null), privacyName=(null),operatorId=0"), std::string::npos);
    EXPECT_NE(d.find("expiredTime=0.000000"), std::string::npos);
}

// Milestone 1 selects the current code and 0 the legacy one. The mapping cannot be reversed:
// Success and LoginSuccess share 600000 in the current interface but are 6666 and 6668 in the
// legacy one.
TEST(NVKResultCode, EachInterfaceGetsItsOwnCode) {
    struct Case {
        NVKResult result;
        const char* current;
        const char* legacy;
    } cases[] = {
        {NVKResult::Success, "600000", "6666"},       {NVKResult::LoginSuccess, "600000", "6668"},
        {NVKResult::CarrierRefusedMask, "600012", "4444"}, {NVKResult::Demoted, "600013", "4445"},
        {NVKResult::RateLimited, "600014", "4446"},    {NVKResult::Timeout, "600015", "5555"},
        {NVKResult::InfoKeysInvalid, "600017", ""},    {NVKResult::VendorArrayEmpty, "", "3344"},
        {NVKResult::PageShown, "600001", "6665"},      {NVKResult::PageAgreement, "700004", "6671"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NVKResultCode::code(c.result, 1), c.current);
        EXPECT_EQ(NVKResultCode::code(c.result, 0), c.legacy);
    }
}

TEST(NVKResultCode, MessagesAreFilledInTurn) {
    EXPECT_EQ(NVKResultCode::message(NVKResult::Demoted, 1), "运营商维护升级，该功能不可用");
    EXPECT_EQ(NVKResultCode::message(NVKResult::Timeout, 0), "请求超时");
    // The list supplies the values for the message's placeholders, so "Foo" lands after "ispName =
    // ".
    EXPECT_EQ(NVKResultCode::message(NVKResult::NotChinaCarrier, 1, {"Foo"}), "不属于中国三大运营商 ispName = Foo");
    EXPECT_EQ(NVKResultCode::carrierText("103000", "ok"), "103000,ok");
    // The third argument switches the separator from an ASCII comma to the full-width one, so the
    // two forms are different strings to anyone who compares or splits them.
    EXPECT_EQ(NVKResultCode::carrierText("1", "m", true), "1，m");
}
