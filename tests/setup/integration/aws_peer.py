#!/usr/bin/env python3
"""Loopback stand-ins for the AWS services of the browser sign-in, and its browser.

  aws_peer.py serve --account A --role R --provider P --cluster C --region G --database D
                    [--marker FILE] [--cert PEM --key PEM]
      Serves a Security Token Service, an Amazon Redshift API and a PingOne sign-in page on
      three free loopback ports, prints "STS_PORT REDSHIFT_PORT PING_PORT", then serves until
      killed; with --cert and --key all three over TLS with that certificate.
  aws_peer.py get URL
      Prints the body of a GET.
  aws_peer.py post PORT SAML
      Posts the form PingOne posts (RelayState and SAMLResponse, form-encoded by urllib) to
      the sign-in listener on PORT and prints the reply.

The Security Token Service checks AssumeRoleWithSAML and answers by the decoded assertion:
"good" and "wrongkey" give credentials, "deny" a 403 refusal, "nocreds" an answer without
credentials, "tohttp" a redirect to the same address in clear; with "slow" the answer comes two seconds after the marker file was created.
The Redshift API checks GetClusterCredentials and its Signature Version 4 presigned query the
way AWS does: it decodes the query ("+" is a blank), encodes every name and value again (RFC
3986 unreserved characters kept), sorts them and recomputes the signature with the
credentials it issued (for "wrongkey" with another secret), using only hmac and hashlib.
A DbUser "nouser" gets an answer without credentials. The PingOne page redirects /idp/start to
a page whose address holds an escaped "?", keeps the body posted to the address with the "?"
itself and shows it at /idp/last.
"""
import argparse
import base64
import datetime
import hashlib
import hmac
import ssl
import sys
import threading
import time
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ACCESS_KEY = "ASIAQUILLONAREXAMPLE"
SECRET_KEY = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLE=="
SESSION_TOKEN = "FwoGZXIvYXdzEJr//////////wEaDO+token/with+plus=="
DB_PASSWORD = 'Ab;c=d&e"f<g'

ISSUED = {}  # access key id -> secret the Redshift API checks with
ISSUED_LOCK = threading.Lock()


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def error_body(code, message):
    return ("<ErrorResponse><Error><Type>Sender</Type><Code>%s</Code><Message>%s</Message></Error>"
            "<RequestId>0</RequestId></ErrorResponse>" % (code, xml_escape(message)))


def aws_encode(text):
    return urllib.parse.quote(text, safe="-_.~")


def signing_key(secret, date, region, service):
    key = ("AWS4" + secret).encode()
    for part in (date, region, service, "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    return key


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    args = None

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def params(self):
        raw = self.path.split("?", 1)[1] if "?" in self.path else ""
        return raw, dict(urllib.parse.parse_qsl(raw, keep_blank_values=True))

    def require(self, params, expected):
        for name, value in expected.items():
            if params.get(name) != value:
                self.answer(400, error_body("ValidationError", "%s is %r, not %r" % (name, params.get(name), value)))
                return False
        if not self.headers.get("User-Agent", "").startswith("Quillonar ODBC Driver"):
            self.answer(400, error_body("ValidationError", "User-Agent %r" % self.headers.get("User-Agent")))
            return False
        return True


class StsHandler(Handler):
    def do_GET(self):
        a = self.args
        _, p = self.params()
        if not self.require(p, {
                "Version": "2011-06-15", "Action": "AssumeRoleWithSAML", "DurationSeconds": "43200",
                "RoleArn": "arn:aws:iam::%s:role/%s" % (a.account, a.role),
                "PrincipalArn": "arn:aws:iam::%s:saml-provider/%s" % (a.account, a.provider)}):
            return
        try:
            saml = base64.b64decode(p.get("SAMLAssertion", ""), validate=True).decode()
        except Exception:
            self.answer(400, error_body("InvalidIdentityToken", "The SAML assertion is not base64"))
            return
        if "slow" in saml:
            if a.marker:
                open(a.marker, "w").close()
            time.sleep(2)
        if "tohttp" in saml:
            # the same request sent on in clear
            self.send_response(302)
            self.send_header("Location", "http://%s%s" % (self.headers.get("Host"), self.path))
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return
        if "deny" in saml:
            self.answer(403, error_body("AccessDenied", "Not authorized to perform sts:AssumeRoleWithSAML"))
            return
        if "nocreds" in saml:
            self.answer(200, "<AssumeRoleWithSAMLResponse><AssumeRoleWithSAMLResult><Subject>x</Subject>"
                             "</AssumeRoleWithSAMLResult></AssumeRoleWithSAMLResponse>")
            return
        with ISSUED_LOCK:
            ISSUED[ACCESS_KEY] = SECRET_KEY if "wrongkey" not in saml else "another secret"
        self.answer(200, (
            '<AssumeRoleWithSAMLResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">\n'
            "  <AssumeRoleWithSAMLResult>\n"
            "    <Audience>https://signin.aws.amazon.com/saml</Audience>\n"
            "    <Credentials>\n"
            "      <AccessKeyId>%s</AccessKeyId>\n"
            "      <SecretAccessKey>%s</SecretAccessKey>\n"
            "      <SessionToken>%s</SessionToken>\n"
            "      <Expiration>2030-01-01T00:00:00Z</Expiration>\n"
            "    </Credentials>\n"
            "  </AssumeRoleWithSAMLResult>\n"
            "</AssumeRoleWithSAMLResponse>\n") % (ACCESS_KEY, xml_escape(SECRET_KEY), xml_escape(SESSION_TOKEN)))


class RedshiftHandler(Handler):
    def do_GET(self):
        a = self.args
        raw, p = self.params()
        if not self.require(p, {
                "Action": "GetClusterCredentials", "AutoCreate": "true", "ClusterIdentifier": a.cluster,
                "DbName": a.database, "DurationSeconds": "3600", "Version": "2012-12-01",
                "X-Amz-Algorithm": "AWS4-HMAC-SHA256", "X-Amz-SignedHeaders": "host",
                "X-Amz-Security-Token": SESSION_TOKEN, "X-Amz-Expires": "604800"}):
            return
        stamp = p.get("X-Amz-Date", "")
        scope = "%s/%s/redshift/aws4_request" % (stamp[:8], a.region)
        if p.get("X-Amz-Credential") != ACCESS_KEY + "/" + scope:
            self.answer(403, error_body("InvalidClientTokenId", "Credential %r" % p.get("X-Amz-Credential")))
            return
        try:
            when = datetime.datetime.strptime(stamp, "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
        except ValueError:
            self.answer(400, error_body("IncompleteSignature", "X-Amz-Date %r" % stamp))
            return
        if abs((datetime.datetime.now(datetime.timezone.utc) - when).total_seconds()) > 900:
            self.answer(403, error_body("SignatureDoesNotMatch", "Signature expired"))
            return
        pairs = urllib.parse.parse_qsl(raw, keep_blank_values=True)
        canonical_query = "&".join("%s=%s" % kv for kv in sorted(
            (aws_encode(k), aws_encode(v)) for k, v in pairs if k != "X-Amz-Signature"))
        canonical = "\n".join(["GET", "/", canonical_query, "host:" + self.headers.get("Host", ""), "", "host",
                               hashlib.sha256(b"").hexdigest()])
        to_sign = "\n".join(["AWS4-HMAC-SHA256", stamp, scope, hashlib.sha256(canonical.encode()).hexdigest()])
        with ISSUED_LOCK:
            secret = ISSUED.get(ACCESS_KEY, "")
        expected = hmac.new(signing_key(secret, stamp[:8], a.region, "redshift"), to_sign.encode(),
                            hashlib.sha256).hexdigest()
        if not hmac.compare_digest(expected, p.get("X-Amz-Signature", "")):
            self.answer(403, error_body("SignatureDoesNotMatch", "The request signature we calculated does not "
                                        "match the signature you provided."))
            return
        user = p.get("DbUser", "")
        if user == "nouser":
            self.answer(200, "<GetClusterCredentialsResponse><GetClusterCredentialsResult>"
                             "<Expiration>2030-01-01T00:00:00Z</Expiration>"
                             "</GetClusterCredentialsResult></GetClusterCredentialsResponse>")
            return
        self.answer(200, (
            '<GetClusterCredentialsResponse xmlns="http://redshift.amazonaws.com/doc/2012-12-01/">\n'
            "  <GetClusterCredentialsResult>\n"
            "    <DbUser>%s</DbUser>\n"
            "    <Expiration>2030-01-01T00:00:00Z</Expiration>\n"
            "    <DbPassword>%s</DbPassword>\n"
            "  </GetClusterCredentialsResult>\n"
            "  <ResponseMetadata><RequestId>1</RequestId></ResponseMetadata>\n"
            "</GetClusterCredentialsResponse>\n") % (xml_escape("IAM:" + user), xml_escape(DB_PASSWORD)))


class PingHandler(Handler):
    last = b""

    def do_GET(self):
        if self.path == "/idp/start":
            self.send_response(302)
            self.send_header("Location", "/idp/login%3Fflow=f1")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/idp/login%3Fflow=f1":
            self.answer(200, "<html>sign in</html>")
        elif self.path == "/idp/last":
            self.answer(200, "%s %s" % (self.headers.get("Host"), PingHandler.last.decode()))
        else:
            self.answer(404, "no such page")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path != "/idp/login?flow=f1":
            self.answer(404, "no such page")
            return
        PingHandler.last = ("%s %s" % (self.headers.get("Content-Type"), body.decode())).encode()
        self.answer(200, "<html>signed in</html>")


def serve(args):
    Handler.args = args
    servers = [ThreadingHTTPServer(("127.0.0.1", 0), h) for h in (StsHandler, RedshiftHandler, PingHandler)]
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    for server in servers:
        server.daemon_threads = True
        if context is not None:
            # A refused handshake fails that accept only; the server keeps serving.
            server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(" ".join(str(server.server_address[1]) for server in servers), flush=True)
    threading.Event().wait()


def post(port, saml):
    body = urllib.parse.urlencode({"RelayState": "https://idp.test/relay",
                                   "SAMLResponse": base64.b64encode(saml.encode()).decode()}).encode()
    request = urllib.request.Request("http://127.0.0.1:%d/" % port, data=body, method="POST",
                                     headers={"Content-Type": "application/x-www-form-urlencoded"})
    with urllib.request.urlopen(request, timeout=60) as reply:
        sys.stdout.write("%d %s" % (reply.status, reply.read().decode()))


def get(url):
    with urllib.request.urlopen(url, timeout=60) as reply:
        sys.stdout.write(reply.read().decode())


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("serve")
    for name in ("account", "role", "provider", "cluster", "region", "database"):
        s.add_argument("--" + name, required=True)
    s.add_argument("--marker")
    s.add_argument("--cert")
    s.add_argument("--key")
    g = sub.add_parser("get")
    g.add_argument("url")
    p = sub.add_parser("post")
    p.add_argument("port", type=int)
    p.add_argument("saml")
    args = parser.parse_args()
    if args.command == "serve":
        serve(args)
    elif args.command == "get":
        get(args.url)
    else:
        post(args.port, args.saml)


if __name__ == "__main__":
    main()
