/// Middleware is switched on by declaring `pub const middleware` in the
/// `pelmox_options` of `src/main.zig`.
///
/// Middleware runs before and after every request and has full access to it,
/// which makes it the place for logging, tracking, adding response headers and
/// the like.
///
/// For example:
///
/// ```
/// pub const pelmox_options = struct {
///    pub const middleware: []const type = &.{@import("app/middleware/DemoMiddleware.zig")};
/// };
/// ```
const std = @import("std");
const pelmox = @import("pelmox");

/// Declare your own data fields here. Give them their values in `init`;
/// the hooks below can read and change them while the request is being
/// processed.
my_custom_value: []const u8,

const DemoMiddleware = @This();

/// Initialize middleware.
pub fn init(request: *pelmox.http.Request) !*DemoMiddleware {
    var middleware = try request.allocator.create(DemoMiddleware);
    middleware.my_custom_value = "initial value";
    return middleware;
}

/// Called as soon as the request has been received, before it is processed.
/// Rendering or redirecting here ends all further processing, other
/// middleware included.
pub fn afterRequest(self: *DemoMiddleware, request: *pelmox.http.Request) !void {
    // A redirect or a render here sends the response straight away; nothing
    // after this middleware runs for the request. Uncomment one of the lines
    // below to try it.
    // _ = request.redirect("/foobar", .moved_permanently);
    // _ = request.render(.unauthorized);

    try request.server.logger.DEBUG(
        "[DemoMiddleware:afterRequest] my_custom_value: {s}",
        .{self.my_custom_value},
    );
    self.my_custom_value = @tagName(request.method);
}

/// Called just before the response is rendered to the client. The response
/// can still be changed here.
pub fn beforeResponse(
    self: *DemoMiddleware,
    request: *pelmox.http.Request,
    response: *pelmox.http.Response,
) !void {
    try request.server.logger.DEBUG(
        "[DemoMiddleware:beforeResponse] my_custom_value: {s}, response status: {s}",
        .{ self.my_custom_value, @tagName(response.status_code) },
    );
}

/// Called once the response has been sent. Its data can be read, for logging
/// for example, but changing it has no effect any more.
pub fn afterResponse(
    self: *DemoMiddleware,
    request: *pelmox.http.Request,
    response: *pelmox.http.Response,
) !void {
    _ = self;
    _ = response;
    try request.server.logger.DEBUG("[DemoMiddleware:afterResponse] response completed", .{});
}

/// Called after `afterResponse` to clean up. `request.allocator` is an arena
/// that is freed before the next request, so only memory from elsewhere
/// needs freeing here.
pub fn deinit(self: *DemoMiddleware, request: *pelmox.http.Request) void {
    request.allocator.destroy(self);
}
