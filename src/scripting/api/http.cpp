// The script global `HTTP`: one synchronous request per call, answered as
// {statusCode, body}. Network failures are answers too (status 0), never exceptions.
#include "scripting/api/http_client.h"
#include "scripting/api/modules.h"
#include "scripting/api_object_builder.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"

namespace vornic::scripting::api {

namespace {

// Both properties are set whatever the outcome, so a script can read body without first checking
// for status 0.
JSObjectRef response_object(JSContextRef ctx, const HttpResult& result) {
  JSObjectRef out = JSObjectMake(ctx, nullptr, nullptr);
  js::String status_key("statusCode");
  js::String body_key("body");
  JSObjectSetProperty(ctx, out, status_key.get(), JSValueMakeNumber(ctx, static_cast<double>(result.status_code)),
                      kJSPropertyAttributeNone, nullptr);
  JSObjectSetProperty(ctx, out, body_key.get(), js::make_string(ctx, result.body), kJSPropertyAttributeNone, nullptr);
  return out;
}

}  // namespace

// The token and the size limit are captured by value, since requests run after this function has
// returned.
void install_http(JSContextRef ctx, const runtime::CancellationToken& stop, std::size_t max_body) {
  ApiObjectBuilder("HTTP", ctx)
      .method("SendRequest",
              [stop, max_body](const js::Call& call) -> JSValueRef {
                // Arguments are converted in order, and each failure returns before anything is
                // sent, leaving the exception from the conversion to the script.
                auto url = call.arg_text(0);
                if (!url) return nullptr;
                auto method = call.arg_text(1);
                if (!method) return nullptr;
                HttpRequest request{http_method_from_text(*method), std::move(*url), std::nullopt};
                JSValueRef body = call.arg(2);
                // Undefined and null both mean a request without a body. Other values are
                // converted to text, so 0 is sent as "0", and a plain object has to be serialised
                // by the script first.
                if (!JSValueIsUndefined(call.ctx, body) && !JSValueIsNull(call.ctx, body)) {
                  auto text = call.arg_text(2);
                  if (!text) return nullptr;
                  request.body = std::move(*text);
                }
                // The script's thread waits here; its events queue up meanwhile.
                HttpLimits limits;
                // Only the body size is overridden; the other limits keep the defaults of
                // HttpLimits.
                limits.max_body = max_body;
                return response_object(call.ctx, send_http_request(request, stop, limits));
              })
      .register_global();
}

}  // namespace vornic::scripting::api
