-- The bindings table that modes 2 and 3 read, for the embedded default: a
-- SQLite file named by DBNAME in db.cfg, with DatabaseClient=sqlite (or
-- OdbcDriver=SQLite3) in deploy.cfg.
--
--   sqlite3 /etc/squid/bindings.db < schema.sql
--
-- Each run reads
--   select * from vps_BindList where vpsBindStatus=1 and vpsbindhostip=?
--   order by vpsbindPrivateIP asc
-- with the host address of its command line. Other columns may be added;
-- the tool reads these by name.
CREATE TABLE vps_BindList (
  vpsBindID INTEGER PRIMARY KEY,
  -- the hosting server the binding belongs to (the command line's HOST)
  vpsbindhostip VARCHAR(50) NOT NULL,
  -- 1: in service; any other value leaves the row out
  vpsBindStatus INT NOT NULL DEFAULT 1,
  -- the back end (peer) the domain goes to: an IPv4 or IPv6 address
  vpsBindPrivateIP VARCHAR(50),
  -- the domain; a leading "*." or "." also binds every name below it
  vpsBindDomain NVARCHAR(255)
);
-- One index serves the query whole: a host's rows in service, by peer, and
-- equal peers in the order of their ids, with no sort.
CREATE INDEX vps_BindList_by_host
  ON vps_BindList (vpsbindhostip, vpsBindStatus, vpsBindPrivateIP, vpsBindID);

-- For example:
-- INSERT INTO vps_BindList (vpsbindhostip, vpsBindPrivateIP, vpsBindDomain)
--   VALUES ('192.0.2.10', '10.0.0.5', 'www.example.com');
