// The mock's optional ZepDescribe, apart from the other entry points so that the
// mock-undescribed build can leave it out: it records its call and answers as scripted.
#include "engines/kit/GuardedDescribe.h"
#include "engines/mock/MockZepCall.h"

namespace unguarded {

int32_t ZepDescribe(int32_t code, char* text, uint16_t* length) {
    uint16_t capacity = length != nullptr ? *length : 0;
    mockzep::Call call(MOCKZEP_DESCRIBE, {code, mockzep::Address(text), mockzep::Address(length)},
                       capacity);
    return mockzep::AnswerInto(call.answer(), text, length, capacity);
}

}  // namespace unguarded
