#!/usr/bin/env bash
# Creates a small sample application under <build dir>/demo and runs the tool
# on it, one verb after the other. A verb that fails is shown with its exit
# status and the demo goes on; only a tool that cannot print its own help
# fails the demo.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
pelmox="$build/pelmox"
demo="$build/demo"

if [ ! -x "$pelmox" ]; then
    echo "demo: $pelmox is missing; run make build first" >&2
    exit 1
fi

# The build tool, when it is installed: the project's own copy first.
if [ -x "$root/scripts/zig-path" ] && zig=$("$root/scripts/zig-path" 2>/dev/null); then
    PATH="$(dirname "$zig"):$PATH"
fi
export ZIG_GLOBAL_CACHE_DIR="${ZIG_GLOBAL_CACHE_DIR:-$build/zig-global-cache}"

rm -rf "$demo"
mkdir -p "$demo/src/app/views"

cat >"$demo/build.zig" <<'ZIG'
const std = @import("std");

// A stand-alone sample: it offers the two build steps the tool calls
// (pelmox:routes and pelmox:test) without the framework behind them.
pub fn build(b: *std.Build) void {
    const target = b.standardTargetOptions(.{});
    const optimize = b.standardOptimizeOption(.{});

    const exe = b.addExecutable(.{
        .name = "demo",
        .root_source_file = .{ .path = "src/main.zig" },
        .target = target,
        .optimize = optimize,
    });
    b.installArtifact(exe);

    const routes_step = b.step("pelmox:routes", "List the routes of the app");
    routes_step.dependOn(&b.addRunArtifact(exe).step);

    const tests = b.addTest(.{
        .root_source_file = .{ .path = "src/main.zig" },
        .target = target,
        .optimize = optimize,
    });
    const test_step = b.step("pelmox:test", "Run the tests of the app");
    test_step.dependOn(&b.addRunArtifact(tests).step);
}
ZIG

cat >"$demo/src/main.zig" <<'ZIG'
const std = @import("std");

const routes = [_][]const u8{ "GET /", "GET /iguanas" };

pub fn main() !void {
    const stdout = std.io.getStdOut().writer();
    for (routes) |route| try stdout.print("{s}\n", .{route});
}

test "every route names its method" {
    for (routes) |route| try std.testing.expect(std.mem.startsWith(u8, route, "GET "));
}
ZIG

cat >"$demo/src/app/views/root.zig" <<'ZIG'
const std = @import("std");

pub fn index() []const u8 {
    return "Welcome to the demo.";
}
ZIG

step() {
    echo
    echo "\$ pelmox $*"
    (cd "$demo" && "$pelmox" "$@")
    local status=$?
    [ "$status" -eq 0 ] || echo "(exit status $status)"
    return "$status"
}

step --help || exit 1
step routes --help || exit 1
step generate view iguanas index get
step generate secret
if command -v zig >/dev/null 2>&1; then
    step routes
    step test
else
    echo
    echo "(zig is not installed: skipping pelmox routes and pelmox test)"
fi
echo
echo "demo project: $demo"
exit 0
