/*
 * Creates the time-out settings with their in-class defaults and renders the four values as one
 * line of text. Each value is read on its own, so a setter running meanwhile can leave old and new
 * values mixed in that line.
 */
#include "carriers/china-telecom/QuillonConfigModel.h"

std::shared_ptr<QuillonConfigModel> QuillonConfigModel::initWithDefaultConfig() {
    return std::make_shared<QuillonConfigModel>();
}

std::string QuillonConfigModel::description() const {
    return "<QuillonConfigModel apiTimeoutInterval=" + platform::formatDouble(apiTimeoutInterval()) +
           " timeoutIntervalForResource=" + platform::formatDouble(timeoutIntervalForResource()) +
           " socketConnectTimeoutInterval=" + platform::formatDouble(socketConnectTimeoutInterval()) +
           " socketTotalTimeoutInterval=" + platform::formatDouble(socketTotalTimeoutInterval()) + ">";
}
