"""The database and templates shared by the tests that compare two ways of
making the same outputs (the three clients, the Windows and the Linux build):
the login, the tables of every mode and templates whose fixed text lies
outside ASCII."""

USER = "hostcfg_web"
PASSWORD = "pw;中文"
DATABASE = "vimsek"

FILTER_TEMPLATE = ("过滤 keys=${FILTERKEYLIST}|domains=${FILTERDOMAINLIST}\r\n"
                   "db=${FILTERDBIP};${FILTERDBNAME};${FILTERDBUSER};${FILTERDBPWD}\r\n")
SQUID_TEMPLATE = "# 代理 head\r\nhttp_port 80\n${recordliststr}# tail\r\n"

SCHEMA = [
    "create table filterKeyList (filterKeyID int, filterKeyName nvarchar(50), "
    "filterKeyLevel int, filterKeyStatus int)",
    "create table filterDomainList (filterDomainID int, filterDomainName nvarchar(255), "
    "filterDomainStatus int)",
    "create table vps_BindList (vpsBindID int primary key, vpsbindhostip varchar(50), "
    "vpsBindStatus int, vpsBindPrivateIP varchar(50), vpsBindDomain nvarchar(255))",
    # Equal addresses then come in the order of their ids, on every client.
    "create index by_private_ip on vps_BindList (vpsBindPrivateIP)",
]
